// One stored value of a record block as a VARIANT.
#pragma once
#include <windows.h>

#include <cstdint>

#include "byte_cursor.h"
#include "mirvex_types.h"

// Takes the item's bytes from body into value, which must be empty. The value gets the item's
// type with its bytes, in file order, in the low-order bytes of a zeroed value area; so a
// one-byte Boolean is 0 or 1 (or whatever byte is stored), not -1 for true. An item with a
// scale above 0 becomes a VT_R4 through the standard conversion, times the scale in single
// precision. skipCount receives the stored bytes as an unsigned 16-bit number (the first two
// bytes, or the one byte of a one-byte item).
HRESULT StoredValueToVariant(const MirvexDataItem& item, ByteCursor& body, VARIANT* value, uint16_t* skipCount);
