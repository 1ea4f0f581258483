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
