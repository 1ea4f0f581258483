// The items that a Zaltor-format record hands to clients after "segment", "video_field_#"
// and the time items: their names, in record order, and how each value is taken from the
// decoded record. Which items a file has depends on its kind (monocular or binocular,
// eye-only or eye-head data) and on the item codes its header declares.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "automation_arrays.h"
#include "binoc_point.h"

class CEyedatFile;

enum class ZaltorValueKind : uint8_t {
    Single,          // VT_R4 from a double of the record
    LowByte,         // VT_I1 from the low 8 bits of an integer
    LowWord,         // VT_UI2 from the low 16 bits of an integer
    SignedLowWord,   // VT_I2 from the low 16 bits of an integer
    PositiveAsBool,  // VT_BOOL, true when an integer is above 0
    AlwaysTrue,      // VT_BOOL true
    AlwaysFalse,     // VT_BOOL false
};

struct ZaltorItem {
    const OLECHAR* name;
    ZaltorValueKind kind;
    double (*real)(const CBinocPoint&);      // for Single
    int32_t (*integer)(const CBinocPoint&);  // for the integer kinds
};

// The items of a file of this kind, in record order.
std::vector<ZaltorItem> ZaltorRecordItems(const CEyedatFile& file, bool eyeHeadData);

// Puts the value of item for the decoded record point into element index of record.
void SetZaltorValue(RecordArray& record, size_t index, const ZaltorItem& item, const CBinocPoint& point);
