// The item name catalogue: the names of the header's item table and the item code (0 to 37)
// that fixes each item's role in a record. Names are compared byte for byte, case included.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Item codes of the catalogue, by the role they give an item.
enum ItemCode : int32_t {
    kHorzEyePos = 0,
    kVertEyePos = 1,
    kPupilDiameter = 2,
    kExternalData = 3,
    kRightHorzEyePos = 4,
    kRightVertEyePos = 5,
    kRightPupilDiam = 6,
    kRightExtData = 7,
    kMarkFlags = 8,
    kSceneNumber = 9,
    kPogMagnitude = 10,
    kRightSceneNumber = 11,
    kRightPogMagnitude = 12,
    kVergenceAngle = 13,
    kDistanceX = 14,
    kDistanceY = 15,
    kDistanceZL = 16,
    kDistanceZR = 17,
    kMhtX = 18,
    kMhtY = 19,
    kMhtZ = 20,
    kMhtAzimuth = 21,
    kMhtElevation = 22,
    kMhtRoll = 23,
    kLeftEyeLocationX = 24,
    kLeftGazeX = 27,
    kRightEyeLocationX = 30,
    kRightGazeX = 33,
    kHeyePosWrtHead = 36,
    kVeyePosWrtHead = 37,
};

// What a lookup gives besides an item code.
constexpr int8_t kNullItemCode = -1;       // the name "NULL": an empty item table entry
constexpr int8_t kUnknownItemCode = -15;   // a name the catalogue does not hold

class CItemCatalogue {
public:
    static constexpr size_t kEntryCount = 45;

    CItemCatalogue();

    // The item code of name (a zero-terminated text), kNullItemCode or kUnknownItemCode.
    int8_t Lookup(const char* name) const;

private:
    struct Entry {
        const char* name;
        int32_t code;
    };
    std::array<Entry, kEntryCount> m_entries;
};
