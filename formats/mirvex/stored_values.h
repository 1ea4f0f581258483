// One stored value of a record block as a VARIANT.
#pragma once
#include <windows.h>

#include <cstdint>

#include "byte_cursor.h"
#include "mirvex_types.h"

// How the values of one item are taken from a block, worked out once per file.
struct StoredValuePlan {
    VARTYPE type = VT_EMPTY;
    uint8_t size = 0;      // bytes in the block: 1, 2 or 4; 0 for a type outside the table
    bool scaled = false;   // a scale above 0: the value becomes a VT_R4 times the scale
    float scale = 0.0f;
};

StoredValuePlan PlanStoredValue(const MirvexDataItem& item);

// Takes the value from the plan.size bytes at bytes into value, which must be empty. The value
// gets the item's type with its bytes, in file order, in the low-order bytes of a zeroed value
// area; so a one-byte Boolean is 0 or 1 (or whatever byte is stored), not -1 for true. An item
// with a scale above 0 becomes a VT_R4 through the standard conversion, times the scale in
// single precision. skipCount receives the stored bytes as an unsigned 16-bit number (the
// first two bytes, or the one byte of a one-byte item).
inline HRESULT StoredBytesToVariant(const StoredValuePlan& plan, const uint8_t* bytes, VARIANT* value,
                                    uint16_t* skipCount);

// The skip count of a value: the first two stored bytes as an unsigned 16-bit number, or the
// one byte of a one-byte item (0 for an item of no bytes).
inline uint16_t StoredSkipCount(const StoredValuePlan& plan, const uint8_t* bytes)
{
    if (plan.size == 0) return 0;
    if (plan.size == 1) return bytes[0];
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// A stored value, as its type holds it, made a VT_R4 times scale.
inline HRESULT ScaleStoredValue(float scale, VARIANT* value);

// The same for the next value of body; bytes that the block does not hold read as 0.
HRESULT StoredValueToVariant(const MirvexDataItem& item, ByteCursor& body, VARIANT* value, uint16_t* skipCount);

// Asked for every value of every record, so the common work is done in line.
inline HRESULT ScaleStoredValue(float scale, VARIANT* value)
{
    // The standard conversion of an integer to a single goes through a double, which holds
    // every 32-bit integer exactly; other types take the conversion itself.
    double whole = 0.0;
    switch (value->vt) {
    case VT_I1: whole = value->cVal; break;
    case VT_UI1: whole = value->bVal; break;
    case VT_I2: whole = value->iVal; break;
    case VT_UI2: whole = value->uiVal; break;
    case VT_I4: whole = value->lVal; break;
    case VT_UI4: whole = value->ulVal; break;
    default: {
        const HRESULT hr = VariantChangeType(value, value, 0, VT_R4);
        if (FAILED(hr)) return hr;
        value->fltVal *= scale;
        return S_OK;
    }
    }
    value->llVal = 0;
    value->vt = VT_R4;
    value->fltVal = static_cast<float>(whole) * scale;
    return S_OK;
}

inline HRESULT StoredBytesToVariant(const StoredValuePlan& plan, const uint8_t* bytes, VARIANT* value,
                                    uint16_t* skipCount)
{
    uint64_t stored = 0;
    switch (plan.size) {
    case 4: stored = static_cast<uint64_t>(bytes[3]) << 24 | static_cast<uint64_t>(bytes[2]) << 16;
            [[fallthrough]];
    case 2: stored |= static_cast<uint64_t>(bytes[1]) << 8; [[fallthrough]];
    case 1: stored |= bytes[0]; break;
    default: break;
    }
    value->vt = plan.type;
    value->llVal = static_cast<LONGLONG>(stored);
    *skipCount = static_cast<uint16_t>(stored & 0xFFFF);
    return plan.scaled ? ScaleStoredValue(plan.scale, value) : S_OK;
}
