// One stored value of a record block as a VARIANT.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>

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

// How a stored value is decoded: the types of the table straight from their bytes, scaled
// or not; a scaled Boolean or single through the VARIANT conversion (General).
enum class StoredKind : uint8_t { Bool, I1, UI1, I2, UI2, I4, UI4, R4, ScaledI1, ScaledUI1, ScaledI2, ScaledUI2,
                                  ScaledI4, ScaledUI4, General };

inline StoredKind StoredKindOf(const StoredValuePlan& plan)
{
    if (plan.size == 0) return StoredKind::General;
    switch (plan.type) {
    case VT_BOOL: return plan.scaled ? StoredKind::General : StoredKind::Bool;
    case VT_I1: return plan.scaled ? StoredKind::ScaledI1 : StoredKind::I1;
    case VT_UI1: return plan.scaled ? StoredKind::ScaledUI1 : StoredKind::UI1;
    case VT_I2: return plan.scaled ? StoredKind::ScaledI2 : StoredKind::I2;
    case VT_UI2: return plan.scaled ? StoredKind::ScaledUI2 : StoredKind::UI2;
    case VT_I4: return plan.scaled ? StoredKind::ScaledI4 : StoredKind::I4;
    case VT_UI4: return plan.scaled ? StoredKind::ScaledUI4 : StoredKind::UI4;
    case VT_R4: return plan.scaled ? StoredKind::General : StoredKind::R4;
    default: return StoredKind::General;
    }
}

// The VARIANT type that a stored value takes: a scaled one becomes a single.
inline VARTYPE StoredValueType(const StoredValuePlan& plan)
{
    return plan.scaled ? static_cast<VARTYPE>(VT_R4) : plan.type;
}

// Fixed-width little-endian reads of a value's bytes.
inline uint16_t StoredWord(const uint8_t* b)
{
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t StoredLong(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// Calls use(element, decode) for a kind other than General: element is a value of the C type
// that holds the value's VARIANT type (a Boolean as its stored byte), decode the function
// that takes one value from its bytes.
template <typename Use>
void WithStoredDecoder(StoredKind kind, float scale, Use use)
{
    using B = const uint8_t*;
    // A scaled integer: through a double, which holds it exactly, then a single times the
    // scale, as the standard conversion does.
    const auto scaled = [scale](auto value) { return static_cast<FLOAT>(static_cast<double>(value)) * scale; };
    switch (kind) {
    case StoredKind::Bool: use(BYTE{}, [](B b) { return static_cast<BYTE>(b[0]); }); break;
    case StoredKind::I1: use(CHAR{}, [](B b) { return static_cast<CHAR>(b[0]); }); break;
    case StoredKind::UI1: use(BYTE{}, [](B b) { return static_cast<BYTE>(b[0]); }); break;
    case StoredKind::I2: use(SHORT{}, [](B b) { return static_cast<SHORT>(StoredWord(b)); }); break;
    case StoredKind::UI2: use(USHORT{}, [](B b) { return static_cast<USHORT>(StoredWord(b)); }); break;
    case StoredKind::I4: use(LONG{}, [](B b) { return static_cast<LONG>(StoredLong(b)); }); break;
    case StoredKind::UI4: use(ULONG{}, [](B b) { return static_cast<ULONG>(StoredLong(b)); }); break;
    case StoredKind::R4: use(FLOAT{}, [](B b) {
        const uint32_t bits = StoredLong(b);
        FLOAT value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }); break;
    case StoredKind::ScaledI1: use(FLOAT{}, [scaled](B b) { return scaled(static_cast<CHAR>(b[0])); }); break;
    case StoredKind::ScaledUI1: use(FLOAT{}, [scaled](B b) { return scaled(b[0]); }); break;
    case StoredKind::ScaledI2: use(FLOAT{}, [scaled](B b) { return scaled(static_cast<SHORT>(StoredWord(b))); }); break;
    case StoredKind::ScaledUI2: use(FLOAT{}, [scaled](B b) { return scaled(StoredWord(b)); }); break;
    case StoredKind::ScaledI4: use(FLOAT{}, [scaled](B b) { return scaled(static_cast<LONG>(StoredLong(b))); }); break;
    case StoredKind::ScaledUI4: use(FLOAT{}, [scaled](B b) { return scaled(StoredLong(b)); }); break;
    case StoredKind::General: break;
    }
}

inline HRESULT StoredBytesToVariant(const StoredValuePlan& plan, const uint8_t* bytes, VARIANT* value,
                                    uint16_t* skipCount)
{
    *skipCount = StoredSkipCount(plan, bytes);
    const StoredKind kind = StoredKindOf(plan);
    if (kind != StoredKind::General) {
        // The value's bytes in the low-order bytes of a zeroed value area.
        value->llVal = 0;
        WithStoredDecoder(kind, plan.scale, [&](auto, auto decode) {
            const auto decoded = decode(bytes);
            std::memcpy(&value->llVal, &decoded, sizeof decoded);
        });
        value->vt = StoredValueType(plan);
        return S_OK;
    }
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
    return plan.scaled ? ScaleStoredValue(plan.scale, value) : S_OK;
}
