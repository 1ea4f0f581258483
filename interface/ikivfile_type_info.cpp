// Loads the built-in type library once and describes IKIVFile's methods from it.
#include "ikivfile_type_info.h"

#include <kiv_platform_ext.h>

#include <mutex>
#include <new>

namespace {

// Held for the whole of the first build in GetKivDispatchInfo, so two threads that call at once
// cannot both make the description.
std::mutex g_infoMutex;
// Made once and kept until the process ends, like the module's type library.
KivDispatchInfo* g_info = nullptr;

// Maps a type with no pointer around it to a VARTYPE. Nested pointers, arrays of arrays and arrays
// of user-defined types are refused with E_UNEXPECTED.
HRESULT ElementType(ITypeInfo* info, const TYPEDESC& desc, VARTYPE* out)
{
    switch (desc.vt) {
    case VT_SAFEARRAY:
        if (desc.lptdesc == nullptr || desc.lptdesc->vt == VT_PTR || desc.lptdesc->vt == VT_SAFEARRAY ||
            desc.lptdesc->vt == VT_USERDEFINED) {
            return E_UNEXPECTED;
        }
        *out = static_cast<VARTYPE>(VT_ARRAY | desc.lptdesc->vt);
        return S_OK;
    // The reference has a meaning only within info, so info resolves it. Only a record passes; an
    // enum or alias ends in E_UNEXPECTED.
    case VT_USERDEFINED: {
        ITypeInfo* ref = nullptr;
        HRESULT hr = info->GetRefTypeInfo(desc.hreftype, &ref);
        if (FAILED(hr)) return hr;
        TYPEATTR* attr = nullptr;
        hr = ref->GetTypeAttr(&attr);
        if (SUCCEEDED(hr)) {
            hr = attr->typekind == TKIND_RECORD ? S_OK : E_UNEXPECTED;
            ref->ReleaseTypeAttr(attr);
        }
        ref->Release();
        *out = VT_RECORD;
        return hr;
    }
    case VT_PTR:
        return E_UNEXPECTED;
    default:
        *out = desc.vt;
        return S_OK;
    }
}

// Strips at most one pointer level and marks it with VT_BYREF: a pointer to a SAFEARRAY of double
// gives VT_BYREF | VT_ARRAY | VT_R8, while a plain LONG stays VT_I4.
HRESULT ArgumentType(ITypeInfo* info, const TYPEDESC& desc, VARTYPE* out)
{
    if (desc.vt != VT_PTR) return ElementType(info, desc, out);
    if (desc.lptdesc == nullptr) return E_UNEXPECTED;
    VARTYPE pointee = VT_EMPTY;
    const HRESULT hr = ElementType(info, *desc.lptdesc, &pointee);
    *out = static_cast<VARTYPE>(VT_BYREF | pointee);
    return hr;
}

// On failure made->typeInfo may already hold a reference, which the caller has to release.
HRESULT MakeDispatchInfo(KivDispatchInfo* made)
{
    ITypeLib* lib = nullptr;
    HRESULT hr = KivPlatformLoadTypeLibFromMemory(kKivTypeLibraryBytes, kKivTypeLibrarySize, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(IID_IKIVFile, &made->typeInfo);
    lib->Release();
    if (FAILED(hr)) return hr;

    TYPEATTR* attr = nullptr;
    hr = made->typeInfo->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    const bool dispatch = attr->typekind == TKIND_DISPATCH;
    const UINT count = attr->cFuncs;
    made->typeInfo->ReleaseTypeAttr(attr);
    // The count is checked against the methods array before the loop writes to it. Equal counts
    // also catch a table row that has no function in the type library, which the per-function
    // lookup below would miss.
    if (!dispatch || count != kKivMethodCount || count > sizeof made->methods / sizeof made->methods[0]) {
        return E_UNEXPECTED;
    }
    made->methodCount = count;
    for (UINT i = 0; i < count; ++i) {
        KivDispatchMethod& method = made->methods[i];
        hr = DescribeDispatchMethod(made->typeInfo, i, &method);
        if (FAILED(hr)) return hr;
        method.entry = FindKivMethod(method.dispid);
        if (method.entry == nullptr || !MethodMatchesEntry(method, *method.entry)) return E_UNEXPECTED;
    }
    return S_OK;
}

}  // namespace

// Leaves entry null for the caller to fill. Failures after GetFuncDesc fall through to the end, so
// the FUNCDESC is released on every path.
HRESULT DescribeDispatchMethod(ITypeInfo* info, UINT index, KivDispatchMethod* out)
{
    FUNCDESC* desc = nullptr;
    HRESULT hr = info->GetFuncDesc(index, &desc);
    if (FAILED(hr)) return hr;
    *out = KivDispatchMethod{};
    out->dispid = desc->memid;
    // The sign is tested before the cast, since a negative count would turn into a huge UINT.
    if (desc->invkind != INVOKE_FUNC || desc->cParams < 0 || static_cast<UINT>(desc->cParams) > kKivMaxInvokeParams ||
        desc->cParamsOpt != 0) {
        hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
        out->argCount = static_cast<UINT>(desc->cParams);
        for (UINT p = 0; p < out->argCount && SUCCEEDED(hr); ++p) {
            hr = ArgumentType(info, desc->lprgelemdescParam[p].tdesc, &out->args[p]);
        }
    }
    if (SUCCEEDED(hr)) {
        const TYPEDESC& result = desc->elemdescFunc.tdesc;
        if (result.vt == VT_VOID || result.vt == VT_HRESULT) {
            out->result = VT_EMPTY;
        } else {
            hr = ElementType(info, result, &out->result);
        }
    }
    info->ReleaseFuncDesc(desc);
    return hr;
}

// The result counts as one more parameter, placed last: two arguments and a BSTR result need
// paramCount 3, retval 2 and params[2] equal to VT_BYREF | VT_BSTR.
bool MethodMatchesEntry(const KivDispatchMethod& method, const KivMethodEntry& entry)
{
    if (method.dispid != entry.dispid) return false;
    const bool hasResult = method.result != VT_EMPTY;
    if (entry.paramCount != method.argCount + (hasResult ? 1 : 0)) return false;
    if (entry.retval != (hasResult ? static_cast<int>(method.argCount) : -1)) return false;
    for (UINT p = 0; p < method.argCount; ++p) {
        if (entry.params[p] != method.args[p]) return false;
    }
    return !hasResult || entry.params[method.argCount] == (VT_BYREF | method.result);
}

HRESULT GetKivDispatchInfo(const KivDispatchInfo** out)
{
    std::lock_guard<std::mutex> lock(g_infoMutex);
    if (g_info == nullptr) {
        auto* made = new (std::nothrow) KivDispatchInfo{};
        if (made == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = MakeDispatchInfo(made);
        if (FAILED(hr)) {
            // Still null when the type library failed to load or had no IKIVFile.
            if (made->typeInfo != nullptr) made->typeInfo->Release();
            delete made;
            return hr;
        }
        // Stored only once complete, so a failed build leaves g_info null and the next call starts
        // afresh.
        g_info = made;
    }
    *out = g_info;
    return S_OK;
}
