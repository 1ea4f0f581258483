// The types a data item may have, with both spellings of each, and their sizes in a record.
#pragma once
#include <windows.h>

#include <string_view>

// The VARTYPE named by a type text ("VT_I2" or "Int16", exact case), VT_ERROR for any other text.
VARTYPE ItemTypeFromName(std::string_view typeText);

// Bytes that a value of the type takes in a record block: 1, 2 or 4; 0 for a type outside the table.
int ItemTypeSize(VARTYPE type);
