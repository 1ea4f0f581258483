// The registrar script interpreter (the platform layer's, built on the real registry
// functions): runs the REGISTRY resources of the module.
#pragma once
#include <windows.h>

typedef struct KivRegistrarReplacement {
    LPCWSTR name;   // without the percent signs, e.g. L"MODULE"
    LPCWSTR value;
} KivRegistrarReplacement;

// Runs the script stored as a resource of the module (UTF-8 text) under the given type and
// id. S_OK; DISP_E_EXCEPTION for a script that does not parse; else the failure of the
// resource lookup or of a registry call as an HRESULT.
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
