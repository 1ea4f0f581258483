// A module's version resource, read as the version API reads it: copied whole from the
// module file, then asked for its parts by path ("\\" the fixed part, "\\VarFileInfo\\Translation",
// "\\StringFileInfo\\040904E4\\ProductVersion").
//
// The module file is loaded to reach its resources (on Linux a module's resources are data
// of the loaded module), so its initialisers run; a module already loaded is only counted
// once more and given back.
#pragma once
#include "basetsd_kiv.h"
#include "winerror.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VS_VERSION_INFO 1
#define VFT_DLL 0x00000002L
#define VFT_APP 0x00000001L

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// The bytes GetFileVersionInfoW needs for the module's version resource; 0 with the error
// set when the file cannot be loaded or has no version resource. *lpdwHandle is set to 0.
EXTERN_C DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the version resource (at most dwLen bytes) into lpData.
EXTERN_C BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Finds a block of a copied version resource by its path of keys (compared without regard to
// case) and points *lplpBuffer at its value: *puLen is its length in characters for a text,
// in bytes otherwise. FALSE when the path names no block or the resource is malformed.
EXTERN_C BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
