// Facilities of this platform layer that Windows has no API for: test hooks and settings.
#pragma once
#include "basetsd_kiv.h"

// Allocation-failure injection: the n-th allocation made by the layer from now on fails
// (n counts from 1); 0 turns injection off. Every BSTR, array and task-memory allocation counts.
EXTERN_C void KivPlatformFailAllocation(ULONG n);
// Number of allocations made by the layer since the process started.
EXTERN_C ULONG64 KivPlatformAllocationCount(void);
// Number of the layer's allocations not yet freed.
EXTERN_C LONG64 KivPlatformLiveAllocations(void);

// A message box handler replaces the standard-error output; null restores it.
typedef int (*KivMessageBoxHandler)(void* context, LPCWSTR text, LPCWSTR caption, UINT type);
EXTERN_C void KivPlatformSetMessageBoxHandler(KivMessageBoxHandler handler, void* context);

// The ANSI code page used for CP_ACP: 1252 unless the environment variable KIV_ANSI_CODEPAGE
// names another supported one (1252 or 65001), or this call sets it.
EXTERN_C BOOL KivPlatformSetAnsiCodePage(UINT codePage);

// Makes a type library object from the bytes of a type library in the KIVTLB format (as the
// interface build writes it). The bytes are read once and need not outlive the call.
// TYPE_E_CANTLOADLIBRARY for bytes that are not a well-formed type library.
struct ITypeLib;
EXTERN_C HRESULT KivPlatformLoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** out);
