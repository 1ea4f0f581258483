// IDispatch for IKIVFile on Windows: served by the system from the type information of the
// type library built into this module (resource 1).
#include <ikivfile_dispatch.h>

#include <mutex>

namespace {

// Made on first use, released when the module unloads.
struct DispatchTypeInfo {
    // Guards both pointers, so that threads making the first calls together load the type library
    // once.
    std::mutex lock;
    ITypeInfo* dispatchView = nullptr;   // the dispatch view of the dual interface
    ITypeInfo* interfaceView = nullptr;  // its table of functions, which Invoke calls through
    ~DispatchTypeInfo()
    {
        if (interfaceView != nullptr) interfaceView->Release();
        if (dispatchView != nullptr) dispatchView->Release();
    }
};

// The local static is constructed on the first call, and the language makes that construction safe
// between threads.
DispatchTypeInfo& Cached()
{
    static DispatchTypeInfo info;
    return info;
}

// Finds this module's own file, loads its type library and fetches both views of IKIVFile. On
// success the caller owns one reference to each view; on failure the outputs are not written and
// nothing stays held.
HRESULT LoadFromModule(ITypeInfo** dispatchView, ITypeInfo** interfaceView)
{
    HMODULE self = nullptr;
    // Looks the module up by the address of this function, which works whatever the file is
    // called. The reference count is left alone, so there is no handle to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LoadFromModule), &self)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    WCHAR path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH * 4);
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of 1040
    // or more is refused.
    if (length == 0 || length >= MAX_PATH * 4) return E_FAIL;
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without writing to the registry.
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = library->GetTypeInfoOfGuid(IID_IKIVFile, &info);
    // The type information keeps its library alive, so this reference can go at once.
    library->Release();
    if (FAILED(hr)) return hr;

    TYPEATTR* attr = nullptr;
    hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) {
        info->Release();
        return hr;
    }
    // Copied out first, because attr is invalid after ReleaseTypeAttr.
    const TYPEKIND kind = attr->typekind;
    info->ReleaseTypeAttr(attr);
    if (kind != TKIND_DISPATCH) {
        *dispatchView = info;
        // One object serves as both views here. The extra reference matches the two releases in
        // the destructor.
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

// Either argument may be null if that view is not wanted. The pointers are borrowed from the
// cache: callers must not release them, and must call AddRef before handing one out.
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

}  // namespace

// The object has one type description, at index 0. The output is cleared before the index is
// checked, so a refused call leaves null there.
HRESULT KIVFileDispatchGetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetViews(&info, nullptr);
    if (FAILED(hr)) return hr;
    // The cache keeps its own reference, and this one belongs to the caller.
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

// riid is reserved and must be IID_NULL. The names are looked up in the dispatch view, and the
// locale is ignored.
HRESULT KIVFileDispatchGetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetViews(&info, nullptr);
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(info, rgszNames, cNames, rgDispId);
}

// DispInvoke unpacks the arguments and calls self through its table of functions as the interface
// view describes it, so self must be a true IKIVFile pointer whose layout matches the type
// library.
HRESULT KIVFileDispatchInvoke(IKIVFile* self, DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* functions = nullptr;
    HRESULT hr = GetViews(nullptr, &functions);
    if (FAILED(hr)) return hr;
    return DispInvoke(self, functions, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}
