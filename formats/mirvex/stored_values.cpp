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

HRESULT StoredValueToVariant(const MirvexDataItem& item, ByteCursor& body, VARIANT* value, uint16_t* skipCount)
{
    const StoredValuePlan plan = PlanStoredValue(item);
    uint8_t bytes[4] = {};
    body.Bytes(bytes, plan.size);
    return StoredBytesToVariant(plan, bytes, value, skipCount);
}
