/*
 * Lays out a record block by columns and writes decoded records into it. The constructor works out
 * each column's width and its bytes-per-record offset once, and Put multiplies that offset by the
 * block's capacity to find the column. Writer and readers of a block must therefore use the same
 * items and the same capacity.
 */
#include "record_columns.h"

#include <cstring>

#include "bulk_read.h"

namespace {

// Has to equal the size of the C type that WithZaltorValue hands over for the kind; 0 means the
// value needs no column.
size_t ValueWidth(ZaltorValueKind kind)
{
    switch (kind) {
    case ZaltorValueKind::Single: return sizeof(FLOAT);
    case ZaltorValueKind::LowByte: return sizeof(CHAR);
    case ZaltorValueKind::LowWord: return sizeof(USHORT);
    case ZaltorValueKind::SignedLowWord: return sizeof(SHORT);
    case ZaltorValueKind::PositiveAsBool: return 1;
    case ZaltorValueKind::AlwaysTrue:
    case ZaltorValueKind::AlwaysFalse: return 0;
    }
    return 0;
}

}  // namespace

RecordColumns::RecordColumns(std::vector<ZaltorItem> items) : m_items(std::move(items))
{
    m_itemColumns.reserve(m_items.size());
    m_widths.reserve(m_items.size() + 1);
    m_offsets.reserve(m_items.size() + 1);
    m_widths.push_back(sizeof(double));
    m_offsets.push_back(0);
    m_recordBytes = sizeof(double);
    // Items of kind Single, AlwaysTrue and LowWord give widths 8, 4, 2, offsets 0, 8, 12, item
    // columns 1, kNoColumn, 2 and 14 bytes a record.
    for (const ZaltorItem& item : m_items) {
        const size_t width = ValueWidth(item.kind);
        if (width == 0) {
            m_itemColumns.push_back(kNoColumn);
            continue;
        }
        m_itemColumns.push_back(m_widths.size());
        m_widths.push_back(width);
        m_offsets.push_back(m_recordBytes);
        m_recordBytes += width;
    }
}

void RecordColumns::Put(const CBinocPoint& point, unsigned char* bytes, size_t capacity, size_t row) const
{
    PutRow(bytes + Start(kTimeColumn, capacity), row, point.m_time);
    for (size_t i = 0; i < m_items.size(); ++i) {
        const size_t column = m_itemColumns[i];
        // kNoColumn is no index into m_offsets, so a fixed item must be skipped before Start is
        // called.
        if (column == kNoColumn) continue;
        unsigned char* rows = bytes + Start(column, capacity);
        WithZaltorValue(m_items[i], point, [&](auto value) { PutRow(rows, row, value); });
    }
}
