// A BSTR that frees itself: the one owner of a BSTR for the clients of the interface, for a
// text they hand in and for an [out] text the callee allocates. Header only, on the
// Automation functions alone, so that the Windows clients take it as well as the Linux ones.
#pragma once
#include <windows.h>

#include <string_view>

class OwnedBstr {
public:
    OwnedBstr() = default;
    // A copy of text; null when the allocation fails.
    explicit OwnedBstr(std::u16string_view text)
        : m_text(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())))
    {
    }
    ~OwnedBstr() { SysFreeString(m_text); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    BSTR get() const { return m_text; }
    // For an [out] BSTR: what is held is freed first.
    BSTR* out()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    bool isNull() const { return m_text == nullptr; }

private:
    BSTR m_text = nullptr;
};
