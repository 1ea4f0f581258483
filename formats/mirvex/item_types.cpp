#include "item_types.h"

namespace {

struct ItemTypeRow {
    std::string_view typeText;
    std::string_view alternativeText;
    VARTYPE type;
    int size;
};

constexpr ItemTypeRow kItemTypes[] = {
    {"VT_BOOL", "Boolean", VT_BOOL, 1}, {"VT_UI1", "Byte", VT_UI1, 1},   {"VT_I1", "SByte", VT_I1, 1},
    {"VT_UI2", "UInt16", VT_UI2, 2},    {"VT_I2", "Int16", VT_I2, 2},    {"VT_UI4", "UInt32", VT_UI4, 4},
    {"VT_I4", "Int32", VT_I4, 4},       {"VT_R4", "Single", VT_R4, 4},
};

}  // namespace

VARTYPE ItemTypeFromName(std::string_view typeText)
{
    for (const ItemTypeRow& row : kItemTypes) {
        if (typeText == row.typeText || typeText == row.alternativeText) return row.type;
    }
    return VT_ERROR;
}

int ItemTypeSize(VARTYPE type)
{
    for (const ItemTypeRow& row : kItemTypes) {
        if (type == row.type) return row.size;
    }
    return 0;
}
