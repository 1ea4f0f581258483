// GUID text forms and the COM task allocator; the COM runtime joins these with the server support.
#pragma once
#include "oaidl.h"
#include "unknwn.h"

EXTERN_C int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
EXTERN_C HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
EXTERN_C HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
EXTERN_C HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
EXTERN_C HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
EXTERN_C LPVOID CoTaskMemAlloc(SIZE_T cb);
EXTERN_C LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
EXTERN_C void CoTaskMemFree(LPVOID pv);

// The COM runtime: CoInitialize(Ex), CoCreateInstance and their kin.
#include "objbase_runtime.h"
