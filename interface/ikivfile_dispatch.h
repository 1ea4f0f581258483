// IDispatch for IKIVFile, served from its type information.
#pragma once
#include <KIVFileLib2.h>

HRESULT KIVFileDispatchGetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);
HRESULT KIVFileDispatchGetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId);
HRESULT KIVFileDispatchInvoke(IKIVFile* self, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);
