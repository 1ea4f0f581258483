// IDispatch for IKIVFile on Windows: served by the system from the type information of the
// type library built into this module (resource 1). A script passes its variables as
// references to VARIANTs, which the system's Invoke does not take for an [out] parameter of
// another type; such an argument gets a value of the parameter's own type for the call, moved
// into the script's VARIANT afterwards, as the Linux build's Invoke does. An array of texts
// reaches the script as an array of VARIANTs holding the texts, the only arrays VBScript
// indexes.
#include <ikivfile_dispatch.h>

#include <mutex>

namespace {

// Made on first use, released when the module unloads.
struct DispatchTypeInfo {
    std::mutex lock;
    ITypeInfo* dispatchView = nullptr;   // the dispatch view of the dual interface
    ITypeInfo* interfaceView = nullptr;  // its table of functions, which Invoke calls through
    ~DispatchTypeInfo()
    {
        if (interfaceView != nullptr) interfaceView->Release();
        if (dispatchView != nullptr) dispatchView->Release();
    }
};

DispatchTypeInfo& Cached()
{
    static DispatchTypeInfo info;
    return info;
}

HRESULT LoadFromModule(ITypeInfo** dispatchView, ITypeInfo** interfaceView)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LoadFromModule), &self)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    WCHAR path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return E_FAIL;
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = library->GetTypeInfoOfGuid(IID_IKIVFile, &info);
    library->Release();
    if (FAILED(hr)) return hr;

    TYPEATTR* attr = nullptr;
    hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) {
        info->Release();
        return hr;
    }
    const TYPEKIND kind = attr->typekind;
    info->ReleaseTypeAttr(attr);
    if (kind != TKIND_DISPATCH) {
        *dispatchView = info;
        info->AddRef();
        *interfaceView = info;
        return S_OK;
    }
    // A dual interface: the implemented type -1 of its dispatch view is the interface itself.
    HREFTYPE ref = 0;
    ITypeInfo* functions = nullptr;
    hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
    if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, &functions);
    if (FAILED(hr)) {
        info->Release();
        return hr;
    }
    *dispatchView = info;
    *interfaceView = functions;
    return S_OK;
}

HRESULT GetViews(ITypeInfo** dispatchView, ITypeInfo** interfaceView)
{
    DispatchTypeInfo& cached = Cached();
    std::lock_guard<std::mutex> guard(cached.lock);
    if (cached.dispatchView == nullptr) {
        // A failure is not kept: the next call tries again.
        HRESULT hr = LoadFromModule(&cached.dispatchView, &cached.interfaceView);
        if (FAILED(hr)) {
            cached.dispatchView = nullptr;
            cached.interfaceView = nullptr;
            return hr;
        }
    }
    if (dispatchView != nullptr) *dispatchView = cached.dispatchView;
    if (interfaceView != nullptr) *interfaceView = cached.interfaceView;
    return S_OK;
}

using OutValue = KivDispatchOutValue;

// The type an [out] parameter points at (VT_I4, VT_ARRAY | VT_BSTR, ...), VT_EMPTY for any
// other parameter or a type a VARIANT of a script does not hold.
VARTYPE OutPointee(const ELEMDESC& param)
{
    if (!(param.paramdesc.wParamFlags & PARAMFLAG_FOUT) || param.tdesc.vt != VT_PTR || param.tdesc.lptdesc == nullptr) {
        return VT_EMPTY;
    }
    const TYPEDESC& pointee = *param.tdesc.lptdesc;
    switch (pointee.vt) {
    case VT_I4:
    case VT_R8:
    case VT_BSTR:
    case VT_BOOL: return pointee.vt;
    case VT_SAFEARRAY:
        if (pointee.lptdesc != nullptr && (pointee.lptdesc->vt == VT_BSTR || pointee.lptdesc->vt == VT_VARIANT)) {
            return static_cast<VARTYPE>(VT_ARRAY | pointee.lptdesc->vt);
        }
        return VT_EMPTY;
    default: return VT_EMPTY;
    }
}

// The arguments of one call with each script VARIANT for an [out] parameter replaced by a
// reference to a value of the parameter's type.
class ScriptOutArguments {
public:
    ~ScriptOutArguments()
    {
        for (UINT i = 0; i < m_count; ++i) {
            if (m_target[i] == nullptr) continue;
            if (m_type[i] == VT_BSTR) SysFreeString(m_value[i].bstrVal);
            if ((m_type[i] & VT_ARRAY) && m_value[i].parray != nullptr) SafeArrayDestroy(m_value[i].parray);
        }
    }

    // The arguments to call with: the caller's own when none needs a replacement.
    DISPPARAMS* Adapt(ITypeInfo* functions, DISPID member, DISPPARAMS* given)
    {
        // Named arguments, and calls the type information does not describe, go as given.
        if (given == nullptr || given->cNamedArgs != 0 || given->cArgs == 0 || given->rgvarg == nullptr ||
            given->cArgs > kMaxArguments) {
            return given;
        }
        TYPEATTR* attr = nullptr;
        if (FAILED(functions->GetTypeAttr(&attr))) return given;
        const UINT functionCount = attr->cFuncs;
        functions->ReleaseTypeAttr(attr);
        for (UINT f = 0; f < functionCount; ++f) {
            FUNCDESC* function = nullptr;
            if (FAILED(functions->GetFuncDesc(f, &function))) continue;
            if (function->memid == member) Replace(*function, *given);
            functions->ReleaseFuncDesc(function);
            if (m_replaced) break;
        }
        if (!m_replaced) return given;
        m_params = *given;
        m_params.rgvarg = m_args;
        return &m_params;
    }

    // After a successful call: each value into the script's VARIANT, which then owns it.
    void WriteBack()
    {
        for (UINT i = 0; i < m_count; ++i) {
            VARIANT* target = m_target[i];
            if (target == nullptr) continue;
            VariantClear(target);
            V_VT(target) = m_type[i];
            switch (m_type[i]) {
            case VT_I4: V_I4(target) = m_value[i].lVal; break;
            case VT_R8: V_R8(target) = m_value[i].dblVal; break;
            case VT_BSTR: V_BSTR(target) = m_value[i].bstrVal; break;
            case VT_BOOL: V_BOOL(target) = m_value[i].boolVal; break;
            case VT_ARRAY | VT_BSTR: V_ARRAY(target) = AsVariants(m_value[i].parray, V_VT(target)); break;
            default: V_ARRAY(target) = m_value[i].parray; break;
            }
            m_target[i] = nullptr;
        }
    }

private:
    static constexpr UINT kMaxArguments = 16;

    // A one-dimensional array of texts as an array of VARIANTs with the same bounds, the texts
    // moved into it; the array itself (and type) kept as it is when it has another shape or
    // the new one cannot be made.
    static SAFEARRAY* AsVariants(SAFEARRAY* texts, VARTYPE& type)
    {
        LONG lower = 0, upper = -1;
        if (texts == nullptr || SafeArrayGetDim(texts) != 1 || FAILED(SafeArrayGetLBound(texts, 1, &lower)) ||
            FAILED(SafeArrayGetUBound(texts, 1, &upper)) || upper < lower - 1) {
            return texts;
        }
        SAFEARRAYBOUND bound = {static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1), lower};
        SAFEARRAY* variants = SafeArrayCreate(VT_VARIANT, 1, &bound);
        if (variants == nullptr) return texts;
        BSTR* from = nullptr;
        VARIANT* to = nullptr;
        if (FAILED(SafeArrayAccessData(texts, reinterpret_cast<void**>(&from)))) {
            SafeArrayDestroy(variants);
            return texts;
        }
        if (FAILED(SafeArrayAccessData(variants, reinterpret_cast<void**>(&to)))) {
            SafeArrayUnaccessData(texts);
            SafeArrayDestroy(variants);
            return texts;
        }
        for (ULONG k = 0; k < bound.cElements; ++k) {
            V_VT(&to[k]) = VT_BSTR;
            V_BSTR(&to[k]) = from[k];
            from[k] = nullptr;
        }
        SafeArrayUnaccessData(variants);
        SafeArrayUnaccessData(texts);
        SafeArrayDestroy(texts);
        type = VT_ARRAY | VT_VARIANT;
        return variants;
    }

    void Replace(const FUNCDESC& function, const DISPPARAMS& given)
    {
        // The [out, retval] parameter is the call's result, not an argument.
        UINT params = static_cast<UINT>(function.cParams);
        if (params > 0 && (function.lprgelemdescParam[params - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) --params;
        if (given.cArgs != params) return;
        m_count = given.cArgs;
        for (UINT i = 0; i < m_count; ++i) {
            m_args[i] = given.rgvarg[i];
            m_target[i] = nullptr;
            ClearKivDispatchOutValue(m_value[i]);
        }
        for (UINT p = 0; p < params; ++p) {
            // Positional arguments come last first.
            const UINT i = given.cArgs - 1 - p;
            const VARIANT& arg = given.rgvarg[i];
            const VARTYPE type = OutPointee(function.lprgelemdescParam[p]);
            if (type == VT_EMPTY || V_VT(&arg) != (VT_BYREF | VT_VARIANT) || V_VARIANTREF(&arg) == nullptr) continue;
            VariantInit(&m_args[i]);
            V_VT(&m_args[i]) = static_cast<VARTYPE>(VT_BYREF | type);
            V_BYREF(&m_args[i]) = &m_value[i];
            m_type[i] = type;
            m_target[i] = V_VARIANTREF(&arg);
            m_replaced = true;
        }
    }

    DISPPARAMS m_params{};
    VARIANTARG m_args[kMaxArguments];
    OutValue m_value[kMaxArguments];
    VARTYPE m_type[kMaxArguments] = {};
    VARIANT* m_target[kMaxArguments] = {};
    UINT m_count = 0;
    bool m_replaced = false;
};

}  // namespace

HRESULT KIVFileDispatchGetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetViews(&info, nullptr);
    if (FAILED(hr)) return hr;
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

HRESULT KIVFileDispatchGetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetViews(&info, nullptr);
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(info, rgszNames, cNames, rgDispId);
}

HRESULT KIVFileDispatchInvoke(IKIVFile* self, DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* functions = nullptr;
    HRESULT hr = GetViews(nullptr, &functions);
    if (FAILED(hr)) return hr;
    ScriptOutArguments outs;
    DISPPARAMS* params = outs.Adapt(functions, dispIdMember, pDispParams);
    hr = DispInvoke(self, functions, dispIdMember, wFlags, params, pVarResult, pExcepInfo, puArgErr);
    if (SUCCEEDED(hr)) outs.WriteBack();
    return hr;
}
