// RecordColumns: how a record block keeps its records. A decoded record takes 280 bytes, most
// of them items that the file does not have; a block keeps only what clients are given: the
// record's time in seconds, then every item of the file whose value can differ from record to
// record, one column per value, each value in the bytes of its VARIANT type (a VT_BOOL as one
// byte, 0 or 1), which are also the bytes of a bulk read's column. Items whose value is the
// same in every record keep nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "binoc_point.h"
#include "zaltor_item_list.h"

class RecordColumns {
public:
    // An item whose value is fixed has no column.
    static constexpr size_t kNoColumn = static_cast<size_t>(-1);
    // The record's time in seconds, as a double.
    static constexpr size_t kTimeColumn = 0;

    RecordColumns() = default;
    explicit RecordColumns(std::vector<ZaltorItem> items);

    // The items after the time items, in record order.
    const std::vector<ZaltorItem>& Items() const { return m_items; }
    size_t Count() const { return m_widths.size(); }
    size_t Width(size_t column) const { return m_widths[column]; }
    // Where column starts in a block of capacity records (the columns lie one after the other).
    size_t Start(size_t column, size_t capacity) const { return m_offsets[column] * capacity; }
    // Bytes that one record takes in all columns together.
    size_t RecordBytes() const { return m_recordBytes; }
    // The column of item number item (from 0), or kNoColumn.
    size_t ColumnOfItem(size_t item) const { return m_itemColumns[item]; }

    // Writes the values of point into row of a block of capacity records at bytes.
    void Put(const CBinocPoint& point, unsigned char* bytes, size_t capacity, size_t row) const;

private:
    std::vector<ZaltorItem> m_items;
    std::vector<size_t> m_itemColumns;  // per item
    std::vector<size_t> m_widths;       // per column
    std::vector<size_t> m_offsets;      // per column: bytes per record of the columns before it
    size_t m_recordBytes = 0;
};
