// Locales: one user default (U.S. English), a per-thread locale, and the text comparison.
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

WCHAR FoldCase(WCHAR c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<WCHAR>(c - 'A' + 'a');
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 0x20);
    return c;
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

// Texts that are equal character for character compare equal; otherwise the order is that of
// the case-folded texts, and among texts that differ only in case, lower case comes first.
// No character is ignored.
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
    for (int i = 0; i < shorter; ++i) {
        const WCHAR a = FoldCase(lpString1[i]);
        const WCHAR b = FoldCase(lpString2[i]);
        if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    if (length1 != length2) return length1 < length2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    if (dwCmpFlags & NORM_IGNORECASE) return CSTR_EQUAL;
    for (int i = 0; i < length1; ++i) {
        if (lpString1[i] != lpString2[i]) return lpString1[i] > lpString2[i] ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return CSTR_EQUAL;
}
