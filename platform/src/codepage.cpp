// Code page conversion: Windows-1252 (the default ANSI code page, since the data files are
// written on Windows machines and every byte then converts) and UTF-8.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kiv_platform_ext.h"
#include "utf_conversion.h"
#include "winbase.h"
#include "winnls.h"

namespace {

// What an unpaired surrogate or an ill-formed part of UTF-8 becomes.
constexpr char32_t kReplacement = 0xFFFD;

// 0x80 to 0x9F of Windows-1252; the five unassigned bytes map to the C1 controls of the same value.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

UINT InitialAnsiCodePage()
{
    // Only the exact text "65001" selects UTF-8; an unset variable or another value leaves 1252.
    const char* setting = std::getenv("KIV_ANSI_CODEPAGE");
    if (setting != nullptr && std::strcmp(setting, "65001") == 0) return CP_UTF8;
    return 1252;
}

std::atomic<UINT>& AnsiCodePage()
{
    // Built on first use, so the environment is read once and later changes to the variable have
    // no effect. From then on only KivPlatformSetAnsiCodePage changes the value.
    static std::atomic<UINT> codePage{InitialAnsiCodePage()};
    return codePage;
}

UINT Resolve(UINT codePage)
{
    // Other numbers pass through unchanged, and the conversions reject those they do not support.
    // Each conversion resolves its page once, so a change made by another thread cannot split one
    // text between two pages.
    if (codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_OEMCP) return AnsiCodePage().load();
    return codePage;
}

bool Cp1252ToUnicode(unsigned char byte, char16_t* out)
{
    *out = (byte >= 0x80 && byte < 0xA0) ? kCp1252High[byte - 0x80] : byte;
    return true;
}

// Latin Extended-A (U+0100 to U+017F) to the letter without its mark, where the code page
// lacks the letter itself; '?' where there is no such letter.
const char kLatinExtendedABestFit[] =
    "AaAaAaCcCcCcCcDd??EeEeEeEeEeGgGgGgGgHh??IiIiIiIiI???JjKk?LlLlLl????NnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTt??"
    "UuUuUuUuUuUuWwYyYZzZzZz?";

// The system's "best fit" for a character the code page lacks, or 0.
char BestFitCp1252(char16_t c)
{
    // The table is indexed by the distance from U+0100: U+010C is index 12 and gives 'C'. Zero
    // tells the caller that no substitute exists.
    if (c >= 0x100 && c < 0x180) {
        const char letter = kLatinExtendedABestFit[c - 0x100];
        return letter != '?' ? letter : 0;
    }
    return 0;
}

bool UnicodeToCp1252(char16_t c, char* out)
{
    // These ranges have the same values in Unicode and in the code page. The rest is searched in
    // the table, where the position gives the byte: U+20AC stands at index 0 and becomes 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        *out = static_cast<char>(c);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c) {
            *out = static_cast<char>(0x80 + i);
            return true;
        }
    }
    // *out is left unset here, so the caller must supply a best-fit letter or the fallback before
    // using it.
    return false;
}

// Runs a conversion that appends units through put(unit) and returns the count, honouring
// the Windows rules for a destination of size 0 (count only) and a too-small destination.
template <typename Unit>
struct Output {
    Unit* buffer;
    int capacity;
    int count = 0;
    bool overflow = false;
    void Put(Unit u)
    {
        if (capacity > 0) {
            if (count >= capacity) {
                overflow = true;
                return;
            }
            buffer[count] = u;
        }
        ++count;
    }
    void Put(const Unit* units, size_t n)
    {
        for (size_t k = 0; k < n; ++k) Put(units[k]);
    }
    // What the function returns: the count, or 0 and the error for a destination too small.
    int Result() const
    {
        if (overflow) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        return count;
    }
};

}  // namespace

EXTERN_C UINT GetACP(void)
{
    return AnsiCodePage().load();
}

EXTERN_C BOOL KivPlatformSetAnsiCodePage(UINT codePage)
{
    if (codePage != 1252 && codePage != CP_UTF8) return FALSE;
    // Takes effect for the whole process, in conversions that start afterwards and name the ANSI
    // page through a placeholder.
    AnsiCodePage().store(codePage);
    return TRUE;
}

EXTERN_C int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                 LPWSTR lpWideCharStr, int cchWideChar)
{
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int length = cbMultiByte < 0 ? static_cast<int>(std::strlen(lpMultiByteStr)) + 1 : cbMultiByte;
    const auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    Output<WCHAR> out{lpWideCharStr, cchWideChar};
    const UINT codePage = Resolve(CodePage);
    if (codePage == 1252 || codePage == 28591) {
        for (int i = 0; i < length && !out.overflow; ++i) {
            char16_t c;
            Cp1252ToUnicode(text[i], &c);
            out.Put(codePage == 28591 ? static_cast<char16_t>(text[i]) : c);
        }
    } else if (codePage == CP_UTF8) {
        const std::string_view bytes(lpMultiByteStr, static_cast<size_t>(length));
        for (size_t i = 0, step = 0; i < bytes.size() && !out.overflow; i += step) {
            char32_t c = 0;
            if (!kivutf::SequenceAt(bytes, i, c, step)) {
                if (dwFlags & MB_ERR_INVALID_CHARS) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                c = kReplacement;
            }
            char16_t units[2];
            out.Put(units, kivutf::EncodeUtf16(c, units));
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return out.Result();
}

EXTERN_C int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                                 int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int length = cchWideChar;
    if (length < 0) {
        length = 0;
        while (lpWideCharStr[length] != 0) ++length;
        ++length;
    }
    Output<CHAR> out{lpMultiByteStr, cbMultiByte};
    const UINT codePage = Resolve(CodePage);
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
    if (codePage == 1252 || codePage == 28591) {
        const char fallback = lpDefaultChar != nullptr ? *lpDefaultChar : '?';
        for (int i = 0; i < length && !out.overflow; ++i) {
            char c;
            bool mapped = codePage == 28591 ? lpWideCharStr[i] <= 0xFF : UnicodeToCp1252(lpWideCharStr[i], &c);
            if (codePage == 28591 && mapped) c = static_cast<char>(lpWideCharStr[i]);
            if (!mapped && codePage == 1252 && !(dwFlags & WC_NO_BEST_FIT_CHARS)) {
                c = BestFitCp1252(lpWideCharStr[i]);
                mapped = c != 0;
            }
            if (!mapped) {
                c = fallback;
                if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = TRUE;
            }
            out.Put(c);
        }
    } else if (codePage == CP_UTF8) {
        if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const std::u16string_view wide = kivutf::View(lpWideCharStr, static_cast<size_t>(length));
        for (size_t i = 0, units = 0; i < wide.size() && !out.overflow; i += units) {
            const char32_t c = kivutf::CodePointAt(wide, i, units);
            char bytes[4];
            out.Put(bytes, kivutf::EncodeUtf8(kivutf::IsSurrogate(c) ? kReplacement : c, bytes));
        }
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return out.Result();
}
