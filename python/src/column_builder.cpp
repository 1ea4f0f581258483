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

Column::Column(VARTYPE vt, std::u16string name, size_t capacity)
    : m_vt(vt), m_name(std::move(name)), m_elementSize(ElementSize(vt))
{
    if (m_elementSize > 0) {
        m_data.resize(capacity * static_cast<size_t>(m_elementSize));
    } else {
        m_textEnds.reserve(capacity);
    }
}

bool Column::Append(const VARIANT& value)
{
    if (value.vt != m_vt) return false;
    if (m_elementSize == 0) {
        const size_t before = m_codePoints.size();
        if (value.bstrVal != nullptr) AppendCodePoints(value.bstrVal, SysStringLen(value.bstrVal), m_codePoints);
        const size_t length = m_codePoints.size() - before;
        if (length > m_longestText) m_longestText = length;
        m_textEnds.push_back(m_codePoints.size());
        ++m_size;
        return true;
    }
    const size_t size = static_cast<size_t>(m_elementSize);
    if ((m_size + 1) * size > m_data.size()) m_data.resize((m_size + 1) * size * 2);
    unsigned char* slot = m_data.data() + m_size * size;
    switch (m_vt) {
    case VT_BOOL: *slot = value.boolVal != VARIANT_FALSE ? 1 : 0; break;
    case VT_I1: std::memcpy(slot, &value.cVal, 1); break;
    case VT_UI1: std::memcpy(slot, &value.bVal, 1); break;
    case VT_I2: std::memcpy(slot, &value.iVal, 2); break;
    case VT_UI2: std::memcpy(slot, &value.uiVal, 2); break;
    case VT_I4: std::memcpy(slot, &value.lVal, 4); break;
    case VT_UI4: std::memcpy(slot, &value.ulVal, 4); break;
    case VT_R4: std::memcpy(slot, &value.fltVal, 4); break;
    case VT_R8: std::memcpy(slot, &value.dblVal, 8); break;
    default: return false;
    }
    ++m_size;
    return true;
}

}  // namespace kivpy
