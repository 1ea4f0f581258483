// The items that a Zaltor-format record hands to clients after "segment", "video_field_#"
// and the time items: their names, in record order, and how each value is taken from the
// decoded record. Which items a file has depends on its kind (monocular or binocular,
// eye-only or eye-head data) and on the item codes its header declares.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The VARIANT type of the item's values.
VARTYPE ZaltorValueType(ZaltorValueKind kind);

// The low bits of an integer as a value of a narrower signed type.
inline CHAR LowByteSigned(int32_t value)
{
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFu);
    return static_cast<CHAR>(low > 127 ? low - 256 : low);
}

inline SHORT LowWordSigned(int32_t value)
{
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    return static_cast<SHORT>(low > 32767 ? low - 65536 : low);
}

// Hands the value of item for the decoded record point to use, as the C type that holds a
// value of ZaltorValueType(item.kind): FLOAT, CHAR, USHORT, SHORT or bool.
template <typename Use>
void WithZaltorValue(const ZaltorItem& item, const CBinocPoint& point, Use use)
{
    switch (item.kind) {
    // Every double of a record comes from an integer or a single, so it fits a single.
    case ZaltorValueKind::Single: use(static_cast<FLOAT>(item.real(point))); break;
    case ZaltorValueKind::LowByte: use(LowByteSigned(item.integer(point))); break;
    case ZaltorValueKind::LowWord: use(static_cast<USHORT>(static_cast<uint32_t>(item.integer(point)) & 0xFFFFu)); break;
    case ZaltorValueKind::SignedLowWord: use(LowWordSigned(item.integer(point))); break;
    case ZaltorValueKind::PositiveAsBool: use(item.integer(point) > 0); break;
    case ZaltorValueKind::AlwaysTrue: use(true); break;
    case ZaltorValueKind::AlwaysFalse: use(false); break;
    }
}

// Hands the value of item as a record block keeps it to use, as the types WithZaltorValue
// gives: value holds the bytes of its VARIANT type (null for an empty record, whose values are
// all 0 and false); an item of a fixed value has no bytes.
template <typename Use>
void WithKeptZaltorValue(const ZaltorItem& item, const unsigned char* value, Use use)
{
    switch (item.kind) {
    case ZaltorValueKind::Single: {
        FLOAT v = 0.0f;
        if (value != nullptr) std::memcpy(&v, value, sizeof v);
        use(v);
        break;
    }
    case ZaltorValueKind::LowByte: use(value != nullptr ? static_cast<CHAR>(*value) : CHAR{0}); break;
    case ZaltorValueKind::LowWord: {
        USHORT v = 0;
        if (value != nullptr) std::memcpy(&v, value, sizeof v);
        use(v);
        break;
    }
    case ZaltorValueKind::SignedLowWord: {
        SHORT v = 0;
        if (value != nullptr) std::memcpy(&v, value, sizeof v);
        use(v);
        break;
    }
    case ZaltorValueKind::PositiveAsBool: use(value != nullptr && *value != 0); break;
    case ZaltorValueKind::AlwaysTrue: use(true); break;
    case ZaltorValueKind::AlwaysFalse: use(false); break;
    }
}

// Puts the value of item as a record block keeps it (see WithKeptZaltorValue) into element
// index of record.
void SetKeptZaltorValue(RecordArray& record, size_t index, const ZaltorItem& item, const unsigned char* value);
