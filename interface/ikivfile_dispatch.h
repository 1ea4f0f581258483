// IDispatch for IKIVFile, served from its type information.
#pragma once
#include <KIVFileLib2.h>

#include <cstring>

HRESULT KIVFileDispatchGetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);
HRESULT KIVFileDispatchGetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId);
HRESULT KIVFileDispatchInvoke(IKIVFile* self, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

// Where a method writes an [out] value that the caller passed as a reference to a VARIANT, as
// a script passes its variables, before it moves into that VARIANT.
union KivDispatchOutValue {
    LONG lVal;
    double dblVal;
    BSTR bstrVal;
    VARIANT_BOOL boolVal;
    SAFEARRAY* parray;
};

// Every byte of an out value to zero. Assigning KivDispatchOutValue{} is not enough: it sets
// the first member, a 4-byte LONG, and a compiler may leave the rest of an 8-byte pointer as it
// was (clang does), which a later free then takes for a pointer.
inline void ClearKivDispatchOutValue(KivDispatchOutValue& value)
{
    std::memset(&value, 0, sizeof value);
}
