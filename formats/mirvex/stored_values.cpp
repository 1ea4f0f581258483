#include "stored_values.h"

#include "item_types.h"

StoredValuePlan PlanStoredValue(const MirvexDataItem& item)
{
    StoredValuePlan plan;
    plan.type = item.type;
    plan.size = static_cast<uint8_t>(ItemTypeSize(item.type));
    // A scale of 0, below 0 or not a number leaves the value as stored.
    plan.scaled = item.scale > 0.0f;
    plan.scale = item.scale;
    return plan;
}

HRESULT ScaleStoredValue(float scale, VARIANT* value)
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

HRESULT StoredValueToVariant(const MirvexDataItem& item, ByteCursor& body, VARIANT* value, uint16_t* skipCount)
{
    const StoredValuePlan plan = PlanStoredValue(item);
    uint8_t bytes[4] = {};
    body.Bytes(bytes, plan.size);
    return StoredBytesToVariant(plan, bytes, value, skipCount);
}
