/*
 * Carries text between BSTRs and UTF-8 strings and frees the BSTRs it owns.
 */
#include "utf_text.h"

namespace kivfile {

std::string Utf8FromBstr(BSTR text)
{
    if (text == nullptr) return std::string();
    return kivutf::ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

OwnedBstr::OwnedBstr(std::u16string_view text)
{
    m_text = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR* OwnedBstr::out()
{
    SysFreeString(m_text);
    // If the call that should fill it writes nothing, the destructor then frees null and not the
    // same string twice.
    m_text = nullptr;
    return &m_text;
}

}  // namespace kivfile
