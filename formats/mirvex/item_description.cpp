#include "item_description.h"

#include <algorithm>
#include <string>

#include "item_types.h"
#include "number_parsing.h"

namespace {

// Columns count from 0. The columns between these fields are never read.
constexpr size_t kNameColumn = 0;
constexpr size_t kNameWidth = 35;
constexpr size_t kTypeColumn = 51;
constexpr size_t kTypeWidth = 16;
constexpr size_t kScaleColumn = 83;
constexpr size_t kScaleWidth = 16;

// A system line must reach past its type column, a user line into its scale column.
constexpr size_t kShortestSystemLine = 68;
constexpr size_t kShortestUserLine = 84;

// The scale column as a number, read with a point as the decimal separator whatever the
// process's numeric locale: a comma written by a recorder set to such a locale is read as a
// point. A column without a number gives 0, which means no scaling.
float ParseScale(std::string_view line)
{
    const std::string_view column = line.substr(kScaleColumn, kScaleWidth);
    char text[kScaleWidth + 1];
    size_t length = 0;
    for (char c : column) {
        // A zero byte would end the number anyway; stop there so the copy stays a C string.
        if (c == '\0') break;
        text[length++] = (c == ',') ? '.' : c;
    }
    text[length] = '\0';
    return static_cast<float>(ParseDouble(text));
}

}  // namespace

std::string_view TrimSpaces(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string_view();
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::optional<MirvexDataItem> ParseItemDescription(std::string_view line, ItemKind kind)
{
    const size_t shortest = (kind == ItemKind::System) ? kShortestSystemLine : kShortestUserLine;
    if (line.size() < shortest) return std::nullopt;

    MirvexDataItem item;
    item.type = ItemTypeFromName(TrimSpaces(line.substr(kTypeColumn, kTypeWidth)));
    if (item.type == VT_ERROR) return std::nullopt;
    item.name = std::string(TrimSpaces(line.substr(kNameColumn, kNameWidth)));
    item.scale = (kind == ItemKind::User) ? ParseScale(line) : 0.0f;
    return item;
}
