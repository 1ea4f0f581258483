/*
 * Passes on a BSTR's stored length, so embedded nulls reach the converter.
 */
#include "utf_text.h"

namespace kivfile {

std::string Utf8FromBstr(BSTR text)
{
    if (text == nullptr) return std::string();
    return kivutf::ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

}  // namespace kivfile
