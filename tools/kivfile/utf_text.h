// UTF-8 on the command line and in the output, UTF-16 in the BSTRs of the interface; the
// conversions are those of the text converter (utf_conversion.h).
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "utf_conversion.h"

namespace kivfile {

// UTF-8 of a BSTR, whose length is its own; a null BSTR is an empty text.
std::string Utf8FromBstr(BSTR text);

// A BSTR that frees itself.
class OwnedBstr {
public:
    OwnedBstr() = default;
    explicit OwnedBstr(std::u16string_view text);
    ~OwnedBstr() { SysFreeString(m_text); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    BSTR get() const { return m_text; }
    // For an [out] BSTR: frees what is held first.
    BSTR* out();
    bool isNull() const { return m_text == nullptr; }
    std::string utf8() const { return Utf8FromBstr(m_text); }

private:
    BSTR m_text = nullptr;
};

}  // namespace kivfile
