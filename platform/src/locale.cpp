// Locales: one user default (U.S. English), a per-thread locale, and the text comparison.
#include <cstdint>

#include "winbase.h"
#include "winnls.h"

namespace {

constexpr LCID kEnglishUnitedStates = 0x0409;
thread_local LCID t_threadLocale = kEnglishUnitedStates;

LCID Resolve(LCID locale)
{
    if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == 0) return kEnglishUnitedStates;
    return locale;
}

// Latin-1 letters (U+00C0 to U+00FF) without their marks; 0 for the signs among them.
const char kLatin1Base[] = "AAAAAA\0CEEEEIIII\0NOOOOO\0\0UUUUY\0\0aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0y";

// A character's weights in a comparison under the user's locale: first the character itself
// (spaces, then other white space and controls, then signs, then digits, then letters without
// regard to marks or case), then its mark, then its case.
struct Weights {
    uint32_t primary;
    uint32_t mark;
    uint32_t upper;
};

Weights WeighCharacter(WCHAR c)
{
    bool upper = false;
    WCHAR folded = c;
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        folded = static_cast<WCHAR>(c + 0x20);
        upper = true;
    }
    uint32_t mark = 0;
    if (folded >= 0xE0 && folded <= 0xFF && kLatin1Base[folded - 0xC0] != '\0') {
        mark = folded;
        folded = static_cast<WCHAR>(kLatin1Base[folded - 0xC0]);
    }
    uint32_t primary;
    if (folded == ' ') primary = 0x10000;
    else if (folded < 0x20 || folded == 0x7F) primary = 0x20000 + folded;
    else if (folded >= '0' && folded <= '9') primary = 0x40000 + folded;
    else if (folded >= 'a' && folded <= 'z') primary = 0x50000 + folded;
    else if (folded >= 0xDF && folded != 0xF7) primary = 0x50100 + folded;  // other letters
    else primary = 0x30000 + folded;                                          // signs
    return Weights{primary, mark, upper ? 1u : 0u};
}

int Length(PCWSTR text, int count)
{
    if (count >= 0) return count;
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

EXTERN_C LCID GetUserDefaultLCID(void)
{
    return kEnglishUnitedStates;
}

EXTERN_C LCID GetThreadLocale(void)
{
    return t_threadLocale;
}

EXTERN_C BOOL SetThreadLocale(LCID Locale)
{
    t_threadLocale = Resolve(Locale);
    return TRUE;
}

// Texts compare first by their characters without marks or case, then by their marks, then
// by their case (lower case first). No character is ignored: "Binocular" followed by a
// carriage return is not "Binocular".
EXTERN_C int CompareStringW(LCID Locale, DWORD dwCmpFlags, PCWSTR lpString1, int cchCount1, PCWSTR lpString2,
                            int cchCount2)
{
    (void)Locale;
    if (lpString1 == nullptr || lpString2 == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int length1 = Length(lpString1, cchCount1);
    const int length2 = Length(lpString2, cchCount2);
    const int shorter = length1 < length2 ? length1 : length2;
    int markOrder = 0;
    int caseOrder = 0;
    for (int i = 0; i < shorter; ++i) {
        const Weights a = WeighCharacter(lpString1[i]);
        const Weights b = WeighCharacter(lpString2[i]);
        if (a.primary != b.primary) return a.primary < b.primary ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        if (markOrder == 0 && a.mark != b.mark) markOrder = a.mark < b.mark ? -1 : 1;
        if (caseOrder == 0 && a.upper != b.upper) caseOrder = a.upper < b.upper ? -1 : 1;
    }
    if (length1 != length2) return length1 < length2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    if (markOrder != 0) return markOrder < 0 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    if (caseOrder != 0 && !(dwCmpFlags & NORM_IGNORECASE)) {
        return caseOrder < 0 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return CSTR_EQUAL;
}
