#include "column_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kivpy {

std::u16string TypeName(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return u"I1";
    case VT_UI1: return u"UI1";
    case VT_I2: return u"I2";
    case VT_UI2: return u"UI2";
    case VT_I4: return u"I4";
    case VT_UI4: return u"UI4";
    case VT_R4: return u"R4";
    case VT_R8: return u"R8";
    case VT_BOOL: return u"BOOL";
    case VT_BSTR: return u"BSTR";
    default: {
        std::u16string out = u"VT";
        for (char c : std::to_string(vt)) out += static_cast<char16_t>(c);
        return out;
    }
    }
}

size_t PutCodePoints(const char16_t* text, size_t length, char32_t* out)
{
    // Texts without surrogates (time texts, time stamps) are their units one for one.
    size_t count = 0;
    for (; count < length; ++count) {
        const char16_t unit = text[count];
        if (unit >= 0xD800 && unit < 0xE000) break;
        out[count] = unit;
    }
    for (size_t i = count; i < length; ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            out[count++] = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else {
            out[count++] = unit;
        }
    }
    return count;
}

struct ColumnTable::Column {
    std::u16string name;
    VARTYPE vt = VT_EMPTY;
    // Bytes of one row: the element, or the text cell.
    size_t rowBytes = 0;
    size_t rows = 0;  // rows that storage has room for
    // Not cleared when allocated: every row is written before it is committed.
    std::unique_ptr<ColumnStorage> storage;
    // Text columns: units per cell (the longest text so far), the length of each row's text,
    // and the longest committed text. A text longer than the cells waits in the spare cells,
    // as wide as the reservation allows, until the commit widens the column.
    size_t width = 0;
    std::unique_ptr<ColumnStorage> lengths;
    size_t longest = 0;
    std::unique_ptr<ColumnStorage> spare;
    size_t spareBytes = 0;  // of one spare cell
    size_t spareRoom = 0;   // bytes of spare storage
    std::atomic<bool> notAscii{false};

    uint16_t* Lengths() const { return reinterpret_cast<uint16_t*>(lengths->Data()); }
};

namespace {

// A row's length with this bit waits in the spare cells.
constexpr uint16_t kSpareBit = 0x8000;

}  // namespace

ColumnTable::ColumnTable(const std::vector<std::u16string>& names, size_t capacity, TextForm form)
    : m_form(form), m_capacity(capacity)
{
    for (const std::u16string& name : names) {
        m_columns.push_back(std::make_unique<Column>());
        m_columns.back()->name = name;
    }
}

ColumnTable::~ColumnTable() = default;

VARTYPE ColumnTable::Type(size_t item) const
{
    return m_columns[item]->vt;
}

const std::u16string& ColumnTable::Name(size_t item) const
{
    return m_columns[item]->name;
}

bool ColumnTable::NotAscii(size_t item) const
{
    return m_columns[item]->notAscii.load(std::memory_order_relaxed);
}

size_t ColumnTable::Unit() const
{
    return m_form == TextForm::Bytes ? 1 : sizeof(char32_t);
}

void ColumnTable::Grow(Column& column, size_t rows, size_t width, size_t keep)
{
    const size_t rowBytes = column.vt == VT_BSTR ? width * Unit() : column.rowBytes;
    std::unique_ptr<ColumnStorage> storage = ColumnStorage::Allocate(rows * rowBytes);
    if (column.storage && keep > 0) {
        if (rowBytes == column.rowBytes) {
            std::memcpy(storage->Data(), column.storage->Data(), keep * rowBytes);
        } else {
            // Wider cells: each text moves into its new cell, padded with zeros.
            for (size_t r = 0; r < keep; ++r) {
                unsigned char* cell = storage->Data() + r * rowBytes;
                std::memcpy(cell, column.storage->Data() + r * column.rowBytes, column.rowBytes);
                std::memset(cell + column.rowBytes, 0, rowBytes - column.rowBytes);
            }
        }
    }
    column.storage = std::move(storage);
    if (column.vt == VT_BSTR && rows != column.rows) {
        std::unique_ptr<ColumnStorage> lengths = ColumnStorage::Allocate(rows * sizeof(uint16_t));
        if (column.lengths && keep > 0) std::memcpy(lengths->Data(), column.lengths->Data(), keep * sizeof(uint16_t));
        column.lengths = std::move(lengths);
    }
    column.rowBytes = rowBytes;
    column.width = width;
    column.rows = rows;
}

HRESULT ColumnTable::Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth)
{
    if (items != m_columns.size()) return E_UNEXPECTED;
    // A cell keeps its text's length in 15 bits.
    if (textWidth >= kSpareBit) return E_UNEXPECTED;
    for (size_t i = 0; i < items; ++i) {
        Column& column = *m_columns[i];
        const VARTYPE vt = types[i];
        if (!m_typed) {
            if (vt != VT_BSTR && BulkRowBytes(vt) == 0) {
                m_mismatch = true;
                m_mismatchItem = i;
                m_mismatchType = vt;
                return DISP_E_TYPEMISMATCH;
            }
            column.vt = vt;
            column.rowBytes = BulkRowBytes(vt);
        } else if (vt != column.vt) {
            m_mismatch = true;
            m_mismatchItem = i;
            m_mismatchType = vt;
            return DISP_E_TYPEMISMATCH;
        }
    }
    m_typed = true;
    try {
        for (auto& held : m_columns) {
            Column& column = *held;
            if (column.vt == VT_BSTR) {
                // Spare cells for the texts of the reservation that the cells cannot hold.
                column.spareBytes = textWidth * Unit();
                if (column.spareRoom < count * column.spareBytes) {
                    column.spare = ColumnStorage::Allocate(count * column.spareBytes);
                    column.spareRoom = count * column.spareBytes;
                }
            }
            if (column.storage && column.rows - m_size >= count) continue;
            size_t rows = column.rows;
            if (rows - m_size < count) rows = std::max({rows * 2, m_size + count, m_capacity});
            Grow(column, rows, column.width, m_size);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool ColumnTable::LastLong(size_t item, LONG* value) const
{
    if (item >= m_columns.size() || m_size == 0) return false;
    const Column& column = *m_columns[item];
    if (column.vt != VT_I4 || column.storage == nullptr) return false;
    std::memcpy(value, column.storage->Data() + (m_size - 1) * column.rowBytes, sizeof *value);
    return true;
}

unsigned char* ColumnTable::Rows(size_t item)
{
    Column& column = *m_columns[item];
    return column.storage->Data() + m_size * column.rowBytes;
}

void ColumnTable::PutText(size_t item, size_t row, const OLECHAR* text, size_t length)
{
    Column& column = *m_columns[item];
    const size_t at = m_size + row;
    const size_t room = column.spareBytes / Unit();
    if (length > room) length = room;
    // Into the row's cell when it holds the text, else into the row's spare cell.
    const bool spare = length > column.width;
    const size_t width = spare ? room : column.width;
    unsigned char* const cell = spare ? column.spare->Data() + row * column.spareBytes
                                      : column.storage->Data() + at * column.rowBytes;
    size_t count;
    if (m_form == TextForm::Bytes) {
        bool plain = true;
        for (size_t i = 0; i < length; ++i) {
            if (text[i] >= 0x80) plain = false;
            cell[i] = static_cast<unsigned char>(text[i]);
        }
        if (!plain) column.notAscii.store(true, std::memory_order_relaxed);
        if (length < width) std::memset(cell + length, 0, width - length);
        count = length;
    } else {
        char32_t* points = reinterpret_cast<char32_t*>(cell);
        count = PutCodePoints(text, length, points);
        if (count < width) std::memset(points + count, 0, (width - count) * sizeof(char32_t));
    }
    column.Lengths()[at] = static_cast<uint16_t>(count | (spare ? kSpareBit : 0));
}

void ColumnTable::Commit(size_t rows)
{
    for (auto& held : m_columns) {
        Column& column = *held;
        if (column.vt != VT_BSTR) continue;
        uint16_t* lengths = column.Lengths();
        size_t widest = column.width;
        bool spares = false;
        for (size_t r = m_size; r < m_size + rows; ++r) {
            const size_t length = lengths[r] & ~kSpareBit;
            column.longest = std::max(column.longest, length);
            if ((lengths[r] & kSpareBit) != 0) {
                spares = true;
                widest = std::max(widest, length);
            }
        }
        if (!spares) continue;
        // The cells become as wide as the longest text, and the spare ones move in.
        if (widest > column.width) Grow(column, column.rows, widest, m_size + rows);
        for (size_t r = m_size; r < m_size + rows; ++r) {
            if ((lengths[r] & kSpareBit) == 0) continue;
            const size_t length = lengths[r] & ~kSpareBit;
            unsigned char* cell = column.storage->Data() + r * column.rowBytes;
            std::memcpy(cell, column.spare->Data() + (r - m_size) * column.spareBytes, length * Unit());
            std::memset(cell + length * Unit(), 0, column.rowBytes - length * Unit());
            lengths = column.Lengths();
            lengths[r] = static_cast<uint16_t>(length);
        }
    }
    m_size += rows;
}

std::unique_ptr<ColumnStorage> ColumnTable::Release(size_t item, size_t* width)
{
    Column& column = *m_columns[item];
    *width = 0;
    if (column.vt == VT_BSTR) {
        const size_t longest = std::max<size_t>(column.longest, 1);
        *width = longest;
        if (column.width < longest) {
            // Cells narrower than a text of one (every text empty): widened to one.
            Grow(column, std::max<size_t>(m_size, 1), longest, m_size);
        }
        if (column.storage && longest < column.width) {
            // Cells as wide as the longest text: each row moves forward within the storage.
            const size_t unit = Unit();
            unsigned char* data = column.storage->Data();
            for (size_t r = 1; r < m_size; ++r) std::memmove(data + r * longest * unit, data + r * column.rowBytes, longest * unit);
        }
    }
    column.rows = 0;
    column.lengths.reset();
    return std::move(column.storage);
}

}  // namespace kivpy
