// DllInstall: the registration of the user, as `regsvr32 /n /i:user KIVFileLib2.DLL` (and
// `regsvr32 /u /n /i:user`) asks for it. For the length of the run HKEY_CLASSES_ROOT of this
// process stands for HKEY_CURRENT_USER\Software\Classes, so the registry scripts and the
// proxy/stub write their keys there, and the type library is registered for the user; then
// the usual registration or unregistration runs and the mapping is undone.
#include <windows.h>

#include "exclusive_registration.h"
#include "module_shim.h"

EXTERN_C HRESULT DllRegisterServer(void);
EXTERN_C HRESULT DllUnregisterServer(void);

namespace kivmodule {

namespace {

// Set only while DllInstall runs a registration on this thread; the exclusive run keeps every
// other registration of the server waiting meanwhile.
thread_local bool t_perUser = false;

}  // namespace

bool IsPerUserRegistration() { return t_perUser; }

}  // namespace kivmodule

namespace {

// "user" in any case; nothing else (no command line, other words, added blanks) is known.
bool IsUserCommandLine(PCWSTR commandLine)
{
    return commandLine != nullptr && CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

EXTERN_C HRESULT DllInstall(BOOL install, PCWSTR commandLine)
{
    if (!IsUserCommandLine(commandLine)) return E_INVALIDARG;
    // Taken before the mapping and held until it is undone; the registration's own run nests in it.
    ExclusiveRegistration exclusive;
    if (FAILED(exclusive.Result())) return exclusive.Result();

    HKEY classes = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &classes, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(classes);
        return HRESULT_FROM_WIN32(status);
    }

    kivmodule::t_perUser = true;
    const HRESULT hr = install ? DllRegisterServer() : DllUnregisterServer();
    kivmodule::t_perUser = false;

    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(classes);
    return hr;
}
