#include "column_builder.h"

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

void AppendCodePoints(const char16_t* text, size_t length, std::vector<char32_t>& out)
{
    for (size_t i = 0; i < length; ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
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
    return std::move(m_storage);
}

bool Column::StageText(const char16_t* text, size_t length)
{
    if (m_vt != VT_BSTR && !TakeType(VT_BSTR)) return false;
    DropUncommittedTexts();
    AppendCodePoints(text, length, m_codePoints);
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
    AppendCodePoints(text, length, m_codePoints);
    m_textEnds.push_back(m_codePoints.size());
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
