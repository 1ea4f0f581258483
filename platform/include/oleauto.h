// The Automation API: BSTR, VARIANT and SAFEARRAY functions.
#pragma once
#include "oaidl.h"

// Declares the functions that create, convert and free the Automation values laid out in oaidl.h.
// Each kind has its own release call: SysFreeString, VariantClear and SafeArrayDestroy. Clearing a
// VARIANT also releases the string, array or interface it owns.
EXTERN_C BSTR SysAllocString(const OLECHAR* psz);
EXTERN_C BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// The length is in bytes and the data is copied without conversion, so a BSTR can carry binary
// data.
EXTERN_C BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
EXTERN_C INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
EXTERN_C INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
EXTERN_C void SysFreeString(BSTR bstrString);
EXTERN_C UINT SysStringLen(BSTR pbstr);
// Counts bytes where SysStringLen counts characters: 6 against 3 for "abc", terminator excluded.
EXTERN_C UINT SysStringByteLen(BSTR bstr);

// Sets the VARIANT empty without releasing anything; use it on raw memory, and VariantClear on one
// that holds a value.
EXTERN_C void VariantInit(VARIANTARG* pvarg);
EXTERN_C HRESULT VariantClear(VARIANTARG* pvarg);
EXTERN_C HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
EXTERN_C HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
EXTERN_C HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
EXTERN_C HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                                     VARTYPE vt);

#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

EXTERN_C SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
EXTERN_C SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
EXTERN_C HRESULT SafeArrayDestroy(SAFEARRAY* psa);
EXTERN_C HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
EXTERN_C HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
EXTERN_C HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
// The bound is inclusive, and nDim counts from 1.
EXTERN_C HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
EXTERN_C UINT SafeArrayGetDim(SAFEARRAY* psa);
EXTERN_C UINT SafeArrayGetElemsize(SAFEARRAY* psa);
EXTERN_C HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Locks the array until the matching SafeArrayUnaccessData; a locked array cannot be destroyed.
EXTERN_C HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
EXTERN_C HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
EXTERN_C HRESULT SafeArrayLock(SAFEARRAY* psa);
EXTERN_C HRESULT SafeArrayUnlock(SAFEARRAY* psa);
EXTERN_C HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
EXTERN_C HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
EXTERN_C HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
EXTERN_C HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);

// Type libraries: declared by the type information support.
#include "oleauto_typelib.h"
