// The rows of a window as columns, through the client layer's column read: the only place of the
// package that assembles the grid, so that a change of that call touches this file alone.
#include <cstdint>
#include <limits>
#include <utility>

#include "column_keys.h"
#include "column_read.h"
#include "file_session.h"

namespace kivr {
namespace {

bool IsInteger(VARTYPE vt)
{
    return vt == VT_I1 || vt == VT_UI1 || vt == VT_I2 || vt == VT_UI2 || vt == VT_I4;
}

// R's integer holds 32 bits with its smallest value taken by NA: an I4 column that holds that
// value comes as double, so that every stored value is kept.
ColumnType TypeOf(const kivclient::ItemColumn& column)
{
    if (IsInteger(column.vt)) {
        for (size_t row = 0; row < column.numbers.size(); ++row) {
            const bool missing = row < column.missing.size() && column.missing[row] != 0;
            if (!missing && column.numbers[row] == static_cast<double>(std::numeric_limits<int32_t>::min())) {
                return ColumnType::Double;
            }
        }
        return ColumnType::Integer;
    }
    switch (column.vt) {
    case VT_UI4:  // above R's integer range
    case VT_R4:
    case VT_R8: return ColumnType::Double;
    case VT_BOOL: return ColumnType::Logical;
    case VT_BSTR: return ColumnType::Text;
    default: return ColumnType::Unknown;
    }
}

Column ColumnOf(std::string name, kivclient::ItemColumn&& item, size_t rows)
{
    Column column;
    column.name = std::move(name);
    column.type = TypeOf(item);
    column.missing = std::move(item.missing);
    column.missing.resize(rows, 1);
    if (column.type == ColumnType::Text) {
        column.texts.reserve(rows);
        for (const std::u16string& text : item.texts) column.texts.push_back(kivclient::Utf8(text));
        column.texts.resize(rows);
    } else {
        column.numbers = std::move(item.numbers);
        column.numbers.resize(rows, 0);
    }
    return column;
}

Column NumberColumn(std::string name, ColumnType type, std::vector<double> numbers, size_t rows)
{
    Column column;
    column.name = std::move(name);
    column.type = type;
    column.numbers = std::move(numbers);
    column.numbers.resize(rows, 0);
    column.missing.assign(rows, 0);
    return column;
}

}  // namespace

GridData ReadGrid(const Request& request)
{
    GridData grid;
    Guarded(grid, [&] {
        FileSession session(request);
        kivclient::Recording& recording = session.Recording();
        const kivclient::Window window = session.Window(request);
        kivclient::ColumnReadOptions options;
        options.lostRows = request.lostRows;
        options.invalidMissing = request.invalidMissing;
        options.keep = request.keep;
        kivclient::ColumnsRead read = kivclient::ReadColumns(recording, window, options);
        if (read.failure) grid.damage.push_back(FailureDataOf(*read.failure));

        // The added columns keep their names; an item of the same name is the one renamed.
        std::vector<std::u16string> names = {u"recording_time"};
        if (request.lostRows) names.push_back(u"lost");
        const size_t added = names.size();
        names.insert(names.end(), recording.Items().begin(), recording.Items().end());
        const std::vector<std::u16string> keys = kivclient::ColumnKeys(names);

        grid.rows = read.rows;
        for (size_t i = 0; i < read.columns.size(); ++i) {
            grid.columns.push_back(ColumnOf(kivclient::Utf8(keys[added + i]), std::move(read.columns[i]), read.rows));
        }
        grid.columns.push_back(NumberColumn("recording_time", ColumnType::Double, std::move(read.times), read.rows));
        if (request.lostRows) {
            grid.columns.push_back(NumberColumn("lost", ColumnType::Logical,
                                                std::vector<double>(read.lost.begin(), read.lost.end()), read.rows));
        }
    });
    return grid;
}

}  // namespace kivr
