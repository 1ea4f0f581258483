#include "column_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kivpy {

int ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_BOOL: return 1;
    case VT_I2:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4: return 4;
    case VT_R8: return 8;
    case VT_BSTR: return 0;
    default: return -1;
    }
}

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
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) {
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

Column::Column(std::u16string name, size_t capacity)
    : m_vt(VT_EMPTY), m_name(std::move(name)), m_elementSize(-1), m_capacity(capacity)
{
}

Column::Column(VARTYPE vt, std::u16string name, size_t capacity) : Column(std::move(name), capacity)
{
    TakeType(vt);
}

bool Column::TakeType(VARTYPE vt)
{
    // Only a column that has no type yet takes one, and only a type that has a column.
    if (m_vt != VT_EMPTY || ElementSize(vt) < 0) return false;
    m_vt = vt;
    m_elementSize = ElementSize(vt);
    if (m_elementSize > 0) {
        m_rows = m_capacity > 0 ? m_capacity : 1;
        m_storage = ColumnStorage::Allocate(m_rows * static_cast<size_t>(m_elementSize));
    } else {
        m_textEnds.reserve(m_capacity);
    }
    return true;
}

char32_t* Column::PointRoom(size_t more)
{
    if (m_storage == nullptr || m_pointRoom - m_pointCount < more) {
        // A column's texts are mostly of one length (a time text, an empty one), so the first
        // one sizes the storage; a long one does not make the column reserve much more.
        constexpr size_t kLongestGuess = 16;
        size_t room = m_pointRoom > 0 ? m_pointRoom * 2 : m_capacity * std::min(more, kLongestGuess);
        room = std::max({room, m_pointCount + more, size_t{16}});
        std::unique_ptr<ColumnStorage> storage = ColumnStorage::Allocate(room * sizeof(char32_t));
        if (m_pointCount > 0) std::memcpy(storage->Data(), m_storage->Data(), m_pointCount * sizeof(char32_t));
        m_storage = std::move(storage);
        m_pointRoom = room;
    }
    return Points() + m_pointCount;
}

void Column::Grow()
{
    const size_t rows = m_rows > 0 ? m_rows * 2 : 1;
    std::unique_ptr<ColumnStorage> storage = ColumnStorage::Allocate(rows * static_cast<size_t>(m_elementSize));
    if (m_size > 0) std::memcpy(storage->Data(), m_storage->Data(), m_size * static_cast<size_t>(m_elementSize));
    m_storage = std::move(storage);
    m_rows = rows;
}

std::unique_ptr<ColumnStorage> Column::ReleaseStorage()
{
    m_rows = 0;
    m_size = 0;
    m_pointCount = 0;
    m_pointRoom = 0;
    m_textEnds.clear();
    return std::move(m_storage);
}

bool Column::StageText(const char16_t* text, size_t length)
{
    if (m_vt != VT_BSTR && !TakeType(VT_BSTR)) return false;
    DropUncommittedTexts();
    m_pointCount += PutCodePoints(text, length, PointRoom(length));
    return true;
}

bool Column::BeginTextRun()
{
    if (m_vt != VT_BSTR && !TakeType(VT_BSTR)) return false;
    DropUncommittedTexts();
    return true;
}

void Column::PutRunText(const char16_t* text, size_t length)
{
    m_pointCount += PutCodePoints(text, length, PointRoom(length));
    m_textEnds.push_back(m_pointCount);
}

bool Column::Append(const VARIANT& value)
{
    if (value.vt != m_vt || !Stage(value)) return false;
    Commit();
    return true;
}

size_t Column::LongestText() const
{
    size_t longest = 0;
    size_t begin = 0;
    for (size_t row = 0; row < m_size; ++row) {
        const size_t end = m_textEnds[row];
        if (end - begin > longest) longest = end - begin;
        begin = end;
    }
    return longest;
}

}  // namespace kivpy
