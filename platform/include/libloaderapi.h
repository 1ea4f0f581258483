// Loadable modules and their resources.
//
// A module is a shared object; its HMODULE is the loader's handle of it. Resources are the
// entries of a table the module exports under the name KIV_RESOURCE_TABLE_SYMBOL
// ("KivModuleResources"); types and names are either numbers (MAKEINTRESOURCE) or texts,
// texts compared without regard to case, and "#123" standing for the number 123.
#pragma once
#include "basetsd_kiv.h"
#include "winerror.h"

#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// One resource: type and name each a text (then the id is 0) or a number (then the text is null).
typedef struct KivResourceEntry {
    const WCHAR* typeName;
    WORD typeId;
    const WCHAR* name;
    WORD nameId;
    WORD language;
    const void* data;
    DWORD size;
} KivResourceEntry;

typedef struct KivResourceTable {
    DWORD count;
    const KivResourceEntry* entries;
} KivResourceTable;

#define KIV_RESOURCE_TABLE_SYMBOL "KivModuleResources"

// The module file of a narrow or wide name (UTF-8 in the narrow form's ANSI code page as on
// Windows); null with the error set when it cannot be loaded.
EXTERN_C HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
EXTERN_C HMODULE LoadLibraryA(LPCSTR lpLibFileName);
EXTERN_C BOOL FreeLibrary(HMODULE hLibModule);
EXTERN_C FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The full path of a loaded module; null hModule is the program itself.
EXTERN_C DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, the module that holds the address lpModuleName.
EXTERN_C BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

EXTERN_C HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
EXTERN_C HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
EXTERN_C HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
EXTERN_C LPVOID LockResource(HGLOBAL hResData);
EXTERN_C DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
EXTERN_C BOOL FreeResource(HGLOBAL hResData);
// A string of the module's string table; with cchBufferMax 0 a read-only pointer to it.
EXTERN_C int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
