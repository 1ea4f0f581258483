// The registrar: runs registry scripts to register or unregister a server.
//
// A script names keys below a root (HKCR, HKCU, HKLM, or their long names) in nested braces:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {1749F7FC-6691-42DB-A9A5-4E9802D18E26} = s 'KIVFile Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Words, braces and "=" are separated by white space. A key is a bare word or a quoted
// 'text' ('' stands for one quote), optionally preceded by
// "NoRemove", "ForceRemove" or "Delete" and followed by "= type data" for its default value;
// "val name = type data" sets a named value. Types: s (string), e (expandable string),
// d (a 32-bit number, decimal or 0x hex), b (bytes as hex digits). "%NAME%" in a word or a
// text is replaced by the value given for NAME ("%%" is one percent sign).
//
// Registering creates every key and sets its values; a ForceRemove key is first deleted with
// everything below it; a Delete key is deleted. Unregistering deletes a ForceRemove or Delete
// key with everything below it; a NoRemove key stays, but the keys named below it are
// unregistered; any other key is deleted (with its values) once no subkey remains below it.
// In the per-user registration mode, HKCR means HKCU\Software\Classes.
//
// The one declaration for both builds: the platform layer defines these functions here, and
// the Windows DLL compiles the same interpreter on the system's registry functions and takes
// this header alone (not the stand-ins for the system headers beside it), so <windows.h> is
// the platform's here and the system's there. Texts are OLECHAR: char16_t here, wchar_t of
// the same 16 bits there.
#pragma once
#include <windows.h>

typedef struct KivRegistrarReplacement {
    LPCOLESTR name;   // without the percent signs, e.g. u"MODULE"
    LPCOLESTR value;
} KivRegistrarReplacement;

// Runs a script. S_OK; DISP_E_EXCEPTION for a script with a syntax error, an unknown root or
// an unknown replacement (nothing is changed then); else the failure of a registry call as
// an HRESULT (the changes made before it stay).
EXTERN_C HRESULT KivRegistrarRunScript(LPCOLESTR script, BOOL doRegister, const KivRegistrarReplacement* replacements,
                                       ULONG replacementCount);

// Runs the script stored as a resource of the module (UTF-8 text) under the given type and id.
// HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND) / ..._TYPE_NOT_FOUND when it is missing.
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

// The per-user registration mode of this process: on, HKEY_CLASSES_ROOT means
// HKCU\Software\Classes (RegOverridePredefKey) and type libraries are registered for the
// current user only (OaEnablePerUserTLibRegistration); off restores both.
EXTERN_C HRESULT KivPlatformSetPerUserRegistration(BOOL perUser);
EXTERN_C BOOL KivPlatformIsPerUserRegistration(void);
