// UTF-8 on the command line and in the output, UTF-16 in the BSTRs of the interface.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace kivfile {

// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
// UTF-8 of a BSTR, whose length is its own; a null BSTR is an empty text.
std::string Utf8FromBstr(BSTR text);
// UTF-16 of UTF-8 text; a byte that does not begin or continue a well-formed sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

// A BSTR that frees itself.
class OwnedBstr {
public:
    OwnedBstr() = default;
    explicit OwnedBstr(std::string_view utf8);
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
