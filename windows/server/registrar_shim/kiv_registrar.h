// The registrar script interpreter of the platform layer, compiled for Windows on the real
// registry functions. That interpreter holds its texts as char16_t strings, which on Linux
// are the platform's wide characters (OLECHAR, WCHAR); on Windows the wide characters are
// wchar_t, of the same size and encoding. This header stands in for the platform's
// kiv_registrar.h when the interpreter is compiled for Windows, and only there: after the
// real <windows.h> it makes OLECHAR texts and WCHAR mean char16_t for the rest of that one
// file, declares the two entry points accordingly (their C names, calling convention and
// layout are those that registrar.h declares with wchar_t) and gives the registry calls the
// interpreter makes an overload for char16_t names.
#pragma once
#include <windows.h>

#include <cstddef>

static_assert(sizeof(char16_t) == sizeof(wchar_t), "wide characters are UTF-16 code units");

typedef const char16_t* KivRegistrarText;
#define LPCOLESTR KivRegistrarText
#define WCHAR char16_t

typedef struct KivRegistrarReplacement {
    LPCOLESTR name;
    LPCOLESTR value;
} KivRegistrarReplacement;

EXTERN_C HRESULT KivRegistrarRunScript(LPCOLESTR script, BOOL doRegister, const KivRegistrarReplacement* replacements,
                                       ULONG replacementCount);
EXTERN_C HRESULT KivRegistrarRunResource(HMODULE module, LPCWSTR type, UINT id, BOOL doRegister,
                                         const KivRegistrarReplacement* replacements, ULONG replacementCount);

// An exclusive run of registrations: from Begin to End no registrar run of another thread or
// process changes the registry (on Linux the platform's store is locked, on Windows a mutex of
// the session is held), and this thread's own changes go on as usual. A server takes one around
// all the steps of its registration, so that another registration or unregistration of the
// same keys cannot fall between them. Runs nest; every Begin that succeeds is ended by one End.
// S_OK, or the failure to take the lock as an HRESULT (then there is nothing to end).
EXTERN_C HRESULT KivRegistrarBeginExclusive(void);
EXTERN_C void KivRegistrarEndExclusive(void);

namespace kivregistrar_win {
inline LPCWSTR W(const char16_t* text)
{
    return reinterpret_cast<LPCWSTR>(text);
}
}  // namespace kivregistrar_win

inline LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    return ::RegSetValueExW(key, kivregistrar_win::W(name), reserved, type, data, size);
}

inline LONG RegDeleteTreeW(HKEY key, const char16_t* name)
{
    return ::RegDeleteTreeW(key, kivregistrar_win::W(name));
}

inline LONG RegCreateKeyExW(HKEY key, const char16_t* name, DWORD reserved, LPWSTR keyClass, DWORD options,
                            REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
{
    return ::RegCreateKeyExW(key, kivregistrar_win::W(name), reserved, keyClass, options, access, security, result,
                             disposition);
}

inline LONG RegOpenKeyExW(HKEY key, const char16_t* name, DWORD options, REGSAM access, PHKEY result)
{
    return ::RegOpenKeyExW(key, kivregistrar_win::W(name), options, access, result);
}

inline LONG RegDeleteValueW(HKEY key, const char16_t* name)
{
    return ::RegDeleteValueW(key, kivregistrar_win::W(name));
}

inline LONG RegDeleteKeyW(HKEY key, const char16_t* name)
{
    return ::RegDeleteKeyW(key, kivregistrar_win::W(name));
}
