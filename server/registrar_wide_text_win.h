// Included ahead of the platform layer's registrar script interpreter when the Windows DLL
// compiles it on the real registry functions. The interpreter holds its texts as char16_t
// strings, which on Linux are the platform's wide characters (OLECHAR, WCHAR); on Windows the
// wide characters are wchar_t, of the same size and encoding. After the real <windows.h>
// this makes OLECHAR texts and WCHAR mean char16_t for the rest of that one file, so that
// kiv_registrar.h declares the entry points with char16_t texts (their C names, calling
// convention and layout are those the module sees with wchar_t), and gives the registry
// calls the interpreter makes an overload for char16_t names.
#pragma once
#include <windows.h>

#include <cstddef>

static_assert(sizeof(char16_t) == sizeof(wchar_t), "wide characters are UTF-16 code units");

typedef const char16_t* KivRegistrarText;
#define LPCOLESTR KivRegistrarText
#define WCHAR char16_t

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
