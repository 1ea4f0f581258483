// IDispatch for IKIVFile, served from its type information: names map to DISPIDs through the
// type info, and Invoke coerces by-value arguments, passes [out] arguments by reference and
// gives the [out, retval] parameter as the call's result, then calls the method through the
// method table.
#include "ikivfile_dispatch.h"

#include "ikivfile_type_info.h"

namespace {

// Where a method writes an [out] value that the caller passed as VT_BYREF | VT_VARIANT,
// and the [out, retval] result.
using OutValue = KivDispatchOutValue;

void FreeOutValue(VARTYPE vt, OutValue& value)
{
    if (vt == VT_BSTR) {
        SysFreeString(value.bstrVal);
    } else if (vt & VT_ARRAY) {
        if (value.parray != nullptr) SafeArrayDestroy(value.parray);
    }
    ClearKivDispatchOutValue(value);
}

// Moves an out value into a VARIANT, which then owns it.
void StoreOutValue(VARTYPE vt, OutValue& value, VARIANT* target)
{
    VariantInit(target);
    target->vt = vt;
    switch (vt) {
    case VT_I4: target->lVal = value.lVal; break;
    case VT_R8: target->dblVal = value.dblVal; break;
    case VT_BSTR: target->bstrVal = value.bstrVal; break;
    case VT_BOOL: target->boolVal = value.boolVal; break;
    default: target->parray = value.parray; break;
    }
    ClearKivDispatchOutValue(value);
}

bool StorableInVariant(VARTYPE vt)
{
    return vt == VT_I4 || vt == VT_R8 || vt == VT_BSTR || vt == VT_BOOL || vt == (VT_ARRAY | VT_BSTR) ||
           vt == (VT_ARRAY | VT_VARIANT);
}

// The value of a by-reference argument of exactly the wanted type, as a by-value VARIANT that
// borrows it (nothing is copied).
bool BorrowByReference(const VARIANT& source, VARTYPE wanted, VARIANT& borrowed)
{
    if (source.vt != (VT_BYREF | wanted) || source.byref == nullptr) return false;
    VariantInit(&borrowed);
    borrowed.vt = wanted;
    switch (wanted) {
    case VT_I4: borrowed.lVal = *source.plVal; return true;
    case VT_R8: borrowed.dblVal = *source.pdblVal; return true;
    case VT_BSTR: borrowed.bstrVal = *source.pbstrVal; return true;
    case VT_BOOL: borrowed.boolVal = *source.pboolVal; return true;
    default: return false;
    }
}

// The state of one call: arguments as the method receives them and what must be freed or
// written back afterwards.
class InvokeCall {
public:
    InvokeCall(const KivDispatchMethod& method, DISPPARAMS& params) : m_method(method), m_params(params)
    {
        for (UINT i = 0; i < kKivMaxInvokeParams; ++i) {
            VariantInit(&m_args[i].value);
            m_args[i].out = nullptr;
            VariantInit(&m_coerced[i]);
            m_writeBack[i] = nullptr;
            ClearKivDispatchOutValue(m_outValues[i]);
        }
        ClearKivDispatchOutValue(m_result);
    }

    ~InvokeCall()
    {
        for (UINT i = 0; i < kKivMaxInvokeParams; ++i) {
            VariantClear(&m_coerced[i]);
            if (m_writeBack[i] != nullptr) FreeOutValue(OutType(i), m_outValues[i]);
        }
        if (m_method.result != VT_EMPTY) FreeOutValue(m_method.result, m_result);
    }

    InvokeCall(const InvokeCall&) = delete;
    InvokeCall& operator=(const InvokeCall&) = delete;

    // Matches DISPPARAMS to the parameters and prepares every argument.
    HRESULT Prepare(UINT* puArgErr)
    {
        const UINT count = m_method.argCount;
        if (m_params.cArgs != count) return DISP_E_BADPARAMCOUNT;
        // Named arguments come first in rgvarg; the positional ones follow, the last first.
        UINT source[kKivMaxInvokeParams];
        for (UINT i = 0; i < count; ++i) source[i] = UINT_NONE;
        const UINT positional = count - m_params.cNamedArgs;
        for (UINT k = 0; k < positional; ++k) source[k] = count - 1 - k;
        for (UINT n = 0; n < m_params.cNamedArgs; ++n) {
            const DISPID id = m_params.rgdispidNamedArgs[n];
            if (id < 0 || static_cast<UINT>(id) >= count || source[id] != UINT_NONE) {
                SetArgErr(puArgErr, n);
                return DISP_E_PARAMNOTFOUND;
            }
            source[id] = n;
        }
        for (UINT i = 0; i < count; ++i) {
            const HRESULT hr = PrepareArgument(i, m_params.rgvarg[source[i]]);
            if (FAILED(hr)) {
                if (hr == DISP_E_TYPEMISMATCH) SetArgErr(puArgErr, source[i]);
                return hr;
            }
        }
        if (m_method.result != VT_EMPTY) m_args[count].out = &m_result;
        return S_OK;
    }

    // Calls the method; on success writes the [out] values passed in VARIANTs and the result.
    HRESULT Call(IKIVFile* self, VARIANT* pVarResult)
    {
        const HRESULT hr = m_method.entry->call(self, m_args);
        if (FAILED(hr)) return hr;
        for (UINT i = 0; i < m_method.argCount; ++i) {
            if (m_writeBack[i] == nullptr) continue;
            VariantClear(m_writeBack[i]);
            StoreOutValue(OutType(i), m_outValues[i], m_writeBack[i]);
            m_writeBack[i] = nullptr;
        }
        if (m_method.result != VT_EMPTY && pVarResult != nullptr) StoreOutValue(m_method.result, m_result, pVarResult);
        return hr;
    }

private:
    static constexpr UINT UINT_NONE = ~0u;

    static void SetArgErr(UINT* puArgErr, UINT index)
    {
        if (puArgErr != nullptr) *puArgErr = index;
    }

    VARTYPE OutType(UINT i) const { return static_cast<VARTYPE>(m_method.args[i] & ~VT_BYREF); }

    HRESULT PrepareArgument(UINT i, VARIANT& given)
    {
        const VARTYPE wanted = m_method.args[i];
        KivInvokeArgument& arg = m_args[i];
        if (!(wanted & VT_BYREF)) {
            // A script passes its variables as references to VARIANTs.
            const VARIANT* source = &given;
            if (source->vt == (VT_BYREF | VT_VARIANT)) {
                source = source->pvarVal;
                if (source == nullptr) return DISP_E_TYPEMISMATCH;
            }
            if (source->vt == wanted) {
                arg.value = *source;
                return S_OK;
            }
            if (BorrowByReference(*source, wanted, arg.value)) return S_OK;
            const HRESULT hr = VariantChangeType(&m_coerced[i], source, 0, wanted);
            if (hr == E_OUTOFMEMORY) return hr;
            if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
            arg.value = m_coerced[i];
            return S_OK;
        }
        const VARTYPE pointee = OutType(i);
        if (given.vt == wanted) {
            arg.out = pointee == VT_RECORD ? given.pvRecord : given.byref;
            return S_OK;
        }
        if (pointee == VT_RECORD && given.vt == VT_RECORD) {
            arg.out = given.pvRecord;
            return S_OK;
        }
        if (given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal != nullptr && StorableInVariant(pointee)) {
            arg.out = &m_outValues[i];
            m_writeBack[i] = given.pvarVal;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }

    const KivDispatchMethod& m_method;
    DISPPARAMS& m_params;
    KivInvokeArgument m_args[kKivMaxInvokeParams];
    VARIANT m_coerced[kKivMaxInvokeParams];
    VARIANT* m_writeBack[kKivMaxInvokeParams];
    OutValue m_outValues[kKivMaxInvokeParams];
    OutValue m_result;
};

const KivDispatchMethod* FindMethod(const KivDispatchInfo& info, DISPID dispid)
{
    for (UINT i = 0; i < info.methodCount; ++i) {
        if (info.methods[i].dispid == dispid) return &info.methods[i];
    }
    return nullptr;
}

}  // namespace

HRESULT KIVFileDispatchGetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    const KivDispatchInfo* info = nullptr;
    const HRESULT hr = GetKivDispatchInfo(&info);
    if (FAILED(hr)) return hr;
    info->typeInfo->AddRef();
    *ppTInfo = info->typeInfo;
    return S_OK;
}

HRESULT KIVFileDispatchGetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const KivDispatchInfo* info = nullptr;
    const HRESULT hr = GetKivDispatchInfo(&info);
    if (FAILED(hr)) return hr;
    return info->typeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT KIVFileDispatchInvoke(IKIVFile* self, DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const KivDispatchInfo* info = nullptr;
    HRESULT hr = GetKivDispatchInfo(&info);
    if (FAILED(hr)) return hr;
    const KivDispatchMethod* method = FindMethod(*info, dispIdMember);
    // All members are methods; a script that reads a result also asks for a property get.
    if (method == nullptr || !(wFlags & DISPATCH_METHOD) ||
        (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (pDispParams == nullptr || (pDispParams->cArgs > 0 && pDispParams->rgvarg == nullptr) ||
        pDispParams->cNamedArgs > pDispParams->cArgs ||
        (pDispParams->cNamedArgs > 0 && pDispParams->rgdispidNamedArgs == nullptr)) {
        return E_INVALIDARG;
    }
    if (pVarResult != nullptr) VariantInit(pVarResult);
    InvokeCall call(*method, *pDispParams);
    hr = call.Prepare(puArgErr);
    if (FAILED(hr)) return hr;
    return call.Call(self, pVarResult);
}
