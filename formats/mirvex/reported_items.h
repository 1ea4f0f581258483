// The list of reported items: the names that the open hands out and the positions that every
// record array follows. Items 0 and 1 (the mark and status bytes) are not reported as items
// of their own; the status bits become flags, and the stored items 2 onward follow them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mirvex_types.h"

class ReportedItemLayout {
public:
    // storedItems is the number of items of the item list (at least 2).
    ReportedItemLayout(size_t storedItems, bool binocular, bool newTimeFormat)
        : m_storedItems(storedItems), m_binocular(binocular), m_newTimeFormat(newTimeFormat)
    {
    }

    // The old time format has a time text and total seconds, the new one seconds only.
    size_t TimeItems() const { return m_newTimeFormat ? 1 : 2; }
    size_t FlagCount() const { return m_binocular ? 6 : 3; }
    size_t FirstFlag() const { return 2 + TimeItems(); }
    size_t FirstStoredValue() const { return FirstFlag() + FlagCount(); }
    // The two simulated values of a binocular file come last.
    size_t FirstSimulated() const { return FirstStoredValue() + m_storedItems - 2; }
    size_t Length() const { return FirstSimulated() + (m_binocular ? 2 : 0); }

private:
    size_t m_storedItems;
    bool m_binocular;
    bool m_newTimeFormat;
};

// The status bits in the order of the flags they feed (three for one eye, six for both).
extern const uint8_t kStatusFlagBits[6];
constexpr uint8_t kLeftSimulatedBit = 0x80;
constexpr uint8_t kRightSimulatedBit = 0x40;

// The names in record order; the item names stay narrow texts until they cross the interface.
std::vector<std::string> ReportedItemNames(const std::vector<MirvexDataItem>& items, bool binocular,
                                           bool newTimeFormat);
