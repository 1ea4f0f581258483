// What the server module does differently in the Windows DLL and on the platform layer, so that
// one source serves both: the resource ids, the separators of a path, whether the
// registration is for the user, and the casts between the module's char16_t texts and WCHAR
// (char16_t here, wchar_t of the same 16 bits on Windows).
#pragma once
#include <windows.h>

#include <string>

#include <kiv_registrar.h>

#ifdef _WIN32
#include "resource_ids.h"
#else
#include <kiv_platform_ext.h>
#include <oleauto_typelib_registration.h>
#endif

#include "server_ids.h"

static_assert(sizeof(char16_t) == sizeof(WCHAR), "UTF-16 code units on both sides");
#ifdef _WIN32
// The type library registration of the user (oleaut32, Windows Vista and later), which the
// headers of mingw-w64 do not declare.
EXTERN_C HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* fullPath, OLECHAR* helpDir);
EXTERN_C HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libId, WORD majorVersion, WORD minorVersion, LCID lcid,
                                                 SYSKIND syskind);
static_assert(IDR_KIVFILELIB2 == 101 && IDR_KIVFILE == 103 && IDS_PROJNAME == 100,
              "the resource script and the module agree on the ids");
#endif

namespace kivmodule {

inline LPCWSTR W(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }
inline LPWSTR W(std::u16string& text) { return reinterpret_cast<LPWSTR>(&text[0]); }
inline std::u16string FromW(const WCHAR* text, size_t length)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

#ifdef _WIN32
inline bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// True while DllInstall runs a registration of the user on this thread (regsvr32 /n /i:user);
// the type library then goes under the user's classes.
bool IsPerUserRegistration();
#else
inline bool IsSeparator(char16_t c) { return c == u'/'; }

// kivregsvr and the registration tests can ask the platform for a registration of the user,
// which puts the type library under the user's classes.
inline bool IsPerUserRegistration() { return KivPlatformIsPerUserRegistration() != FALSE; }
#endif

inline HRESULT RegisterTypeLibrary(ITypeLib* library, std::u16string& path, std::u16string& helpDir)
{
    if (IsPerUserRegistration()) return RegisterTypeLibForUser(library, W(path), W(helpDir));
    return RegisterTypeLib(library, W(path), W(helpDir));
}
inline HRESULT UnregisterTypeLibrary(const TLIBATTR& lib)
{
    if (IsPerUserRegistration()) {
        return UnRegisterTypeLibForUser(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind);
    }
    return UnRegisterTypeLib(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind);
}

}  // namespace kivmodule
