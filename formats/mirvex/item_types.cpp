#include "item_types.h"

namespace {

struct ItemTypeRow {
    std::string_view typeText;
    std::string_view alternativeText;
    VARTYPE type;
};

constexpr ItemTypeRow kItemTypes[] = {
    {"VT_BOOL", "Boolean", VT_BOOL}, {"VT_UI1", "Byte", VT_UI1},   {"VT_I1", "SByte", VT_I1},
    {"VT_UI2", "UInt16", VT_UI2},    {"VT_I2", "Int16", VT_I2},    {"VT_UI4", "UInt32", VT_UI4},
    {"VT_I4", "Int32", VT_I4},       {"VT_R4", "Single", VT_R4},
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
    // Asked for every value of every record, so a switch rather than a walk over a table.
    switch (type) {
    case VT_BOOL: case VT_UI1: case VT_I1: return 1;
    case VT_UI2: case VT_I2: return 2;
    case VT_UI4: case VT_I4: case VT_R4: return 4;
    default: return 0;
    }
}
