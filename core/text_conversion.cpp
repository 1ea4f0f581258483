/*
 * Converts between narrow texts and BSTRs in the calling thread's ANSI code page. Both
 * narrow-to-wide conversions end in NarrowRangeToBstr, which first tries a plain widening and goes
 * through the code page only when a byte is not ASCII. The caller owns the BSTR it gets; after a
 * failure the output is null.
 */
#include "text_conversion.h"

#include <limits>
#include <vector>

bool WidenAscii(const char* text, size_t length, OLECHAR* out)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return false;
        out[i] = c;
    }
    return true;
}

HRESULT NarrowToBstr(const char* text, BSTR* out)
{
    if (text == nullptr) {
        *out = nullptr;
        return S_OK;
    }
    return NarrowRangeToBstr(text, std::char_traits<char>::length(text), out);
}

HRESULT NarrowRangeToBstr(const char* text, size_t length, BSTR* out)
{
    *out = nullptr;
    if (text == nullptr) return S_OK;
    // With at most 1073741823 bytes, the casts to int and UINT below cannot overflow.
    if (length > static_cast<size_t>(std::numeric_limits<int>::max() / 2)) return E_OUTOFMEMORY;
    const int narrowLength = static_cast<int>(length);
    // An empty range gives an allocated BSTR of length 0, distinct from the null BSTR of a null
    // text.
    if (narrowLength == 0) {
        *out = SysAllocStringLen(nullptr, 0);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Mostly ASCII (a time stamp, a number): widened as it is, without the code page.
    {
        BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(length));
        if (result == nullptr) return E_OUTOFMEMORY;
        if (WidenAscii(text, length, result)) {
            *out = result;
            return S_OK;
        }
        // The half-filled string is dropped, since in a multi-byte code page the wide length can
        // differ from the byte count.
        SysFreeString(result);
    }
    const int wideLength = MultiByteToWideChar(CP_THREAD_ACP, 0, text, narrowLength, nullptr, 0);
    if (wideLength <= 0) return E_OUTOFMEMORY;
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wideLength));
    if (result == nullptr) return E_OUTOFMEMORY;
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, narrowLength, result, wideLength) != wideLength) {
        SysFreeString(result);
        return E_OUTOFMEMORY;
    }
    *out = result;
    return S_OK;
}

std::string BstrToNarrow(BSTR text)
{
    const UINT length = SysStringLen(text);
    // SysStringLen gives 0 for a null BSTR, so null and empty both end here.
    if (length == 0) return std::string();
    const int narrowLength =
        WideCharToMultiByte(CP_THREAD_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0) return std::string();
    std::string result(static_cast<size_t>(narrowLength), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, text, static_cast<int>(length), &result[0], narrowLength, nullptr, nullptr);
    return result;
}
