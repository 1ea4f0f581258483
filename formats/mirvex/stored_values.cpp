#include "stored_values.h"

#include "item_types.h"

HRESULT StoredValueToVariant(const MirvexDataItem& item, ByteCursor& body, VARIANT* value, uint16_t* skipCount)
{
    value->vt = item.type;
    value->llVal = 0;
    uint8_t bytes[4] = {};
    const int size = ItemTypeSize(item.type);
    body.Bytes(bytes, static_cast<size_t>(size));
    uint64_t stored = 0;
    for (int i = 0; i < size; ++i) stored |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    value->llVal = static_cast<LONGLONG>(stored);
    *skipCount = static_cast<uint16_t>(stored & 0xFFFF);

    // A scale of 0, below 0 or not a number leaves the value as stored.
    if (item.scale > 0.0f) {
        const HRESULT hr = VariantChangeType(value, value, 0, VT_R4);
        if (FAILED(hr)) return hr;
        value->fltVal *= item.scale;
    }
    return S_OK;
}
