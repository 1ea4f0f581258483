// The fixed-column description lines of the system and user data item lists.
#pragma once
#include <optional>
#include <string_view>

#include "mirvex_types.h"

enum class ItemKind { System, User };

// The text without its leading and trailing blanks; only 0x20 counts as a blank, so tabs and
// carriage returns stay. A text of blanks only becomes empty.
std::string_view TrimSpaces(std::string_view text);

// The item that a description line describes, or nothing when the line cannot be parsed
// (too short, or a type outside the type table).
std::optional<MirvexDataItem> ParseItemDescription(std::string_view line, ItemKind kind);
