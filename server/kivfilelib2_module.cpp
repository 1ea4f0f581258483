// CKIVFileLib2Module's registration, one source for the Linux module and the Windows DLL:
// the registrar scripts of the module's resources, its type library and the merged
// proxy/stub. What differs between the two is in module_shim.h.
#include "kivfilelib2_module.h"
#include "exclusive_registration.h"
#include "module_shim.h"
#include "system_locale_scope.h"

#include <kiv_file.h>
#include <module_lock.h>

#include "kivfile_class_factory.h"
#include "proxy_stub.h"

#include <utility>

using kivmodule::W;

namespace {

std::u16string Braced(REFGUID guid)
{
    WCHAR text[40];
    const int length = StringFromGUID2(guid, text, 40);
    return kivmodule::FromW(text, length > 0 ? static_cast<size_t>(length - 1) : 0);
}

// The folder part of a path, without the last separator (the root keeps its own).
std::u16string FolderOf(const std::u16string& path)
{
    size_t end = path.size();
    while (end > 0 && !kivmodule::IsSeparator(path[end - 1])) --end;
    if (end == 0) return u".";
    return path.substr(0, end == 1 ? 1 : end - 1);
}

// The same path with the extension ".tlb" in place of the module's own.
std::u16string TypeLibBeside(const std::u16string& path)
{
    size_t dot = path.size();
    while (dot > 0 && !kivmodule::IsSeparator(path[dot - 1]) && path[dot - 1] != u'.') --dot;
    const bool hasExtension = dot > 0 && path[dot - 1] == u'.';
    return (hasExtension ? path.substr(0, dot - 1) : path) + u".tlb";
}

}  // namespace

HRESULT CKIVFileLib2Module::ModulePath(std::u16string& path) const
{
    // The path as the system reports it for the loaded module, however long it is.
    std::u16string buffer(MAX_PATH, u'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(m_instance, W(buffer), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            const DWORD error = GetLastError();
            return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            path = buffer;
            return S_OK;
        }
        if (buffer.size() >= 32768) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(buffer.size() * 2);
    }
}

HRESULT CKIVFileLib2Module::RunScript(UINT id, BOOL doRegister)
{
    std::u16string path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    const std::u16string appid = Braced(*m_appid);
    const std::u16string module = u"MODULE", appidName = u"APPID", type = u"REGISTRY";
    const KivRegistrarReplacement replacements[] = {{W(module), W(path)}, {W(appidName), W(appid)}};
    return KivRegistrarRunResource(m_instance, W(type), id, doRegister, replacements, 2);
}

HRESULT CKIVFileLib2Module::LoadOwnTypeLib(ITypeLib** library, std::u16string& loadedFrom) const
{
    std::u16string path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    // A module path loads type library resource 1. The path is handed over by a move, which
    // cannot fail: once the library is loaded, nothing may throw before the caller holds it.
    hr = LoadTypeLibEx(W(path), REGKIND_NONE, library);
    if (SUCCEEDED(hr)) {
        loadedFrom = std::move(path);
        return hr;
    }
    std::u16string beside = TypeLibBeside(path);
    hr = LoadTypeLibEx(W(beside), REGKIND_NONE, library);
    if (SUCCEEDED(hr)) loadedFrom = std::move(beside);
    return hr;
}

namespace {

// Releases the loaded type library however the step ends, a failed allocation included.
struct LoadedTypeLib {
    ITypeLib* library = nullptr;
    ~LoadedTypeLib()
    {
        if (library != nullptr) library->Release();
    }
};

}  // namespace

HRESULT CKIVFileLib2Module::RegisterOwnTypeLib()
{
    LoadedTypeLib loaded;
    std::u16string loadedFrom;
    HRESULT hr = LoadOwnTypeLib(&loaded.library, loadedFrom);
    if (FAILED(hr)) return hr;
    std::u16string modulePath;
    hr = ModulePath(modulePath);
    if (SUCCEEDED(hr)) {
        std::u16string helpDir = FolderOf(modulePath);
        hr = kivmodule::RegisterTypeLibrary(loaded.library, loadedFrom, helpDir);
    }
    return hr;
}

HRESULT CKIVFileLib2Module::UnregisterOwnTypeLib()
{
    LoadedTypeLib loaded;
    std::u16string loadedFrom;
    HRESULT hr = LoadOwnTypeLib(&loaded.library, loadedFrom);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = loaded.library->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        const TLIBATTR lib = *attr;
        loaded.library->ReleaseTLibAttr(attr);
        hr = kivmodule::UnregisterTypeLibrary(lib);
    }
    return hr;
}

HRESULT CKIVFileLib2Module::RegisterServer()
{
    // All the steps in one exclusive run: another registration or unregistration of this
    // server falls before or after them, never between. A failing step leaves the steps
    // before it done.
    ExclusiveRegistration exclusive;
    HRESULT hr = exclusive.Result();
    if (FAILED(hr)) return hr;
    {
        SystemLocaleScope locale;
        hr = RunScript(IDR_KIVFILELIB2, TRUE);
        if (SUCCEEDED(hr)) hr = RunScript(IDR_KIVFILE, TRUE);
        if (SUCCEEDED(hr)) hr = RegisterOwnTypeLib();
    }
    // After the type library, whose registration names the system's automation marshaler
    // for IKIVFile: the merged proxy/stub takes the interface over.
    if (SUCCEEDED(hr)) hr = PrxDllRegisterServer();
    return hr;
}

HRESULT CKIVFileLib2Module::UnregisterServer()
{
    ExclusiveRegistration exclusive;
    HRESULT hr = exclusive.Result();
    if (FAILED(hr)) return hr;
    {
        SystemLocaleScope locale;
        hr = RunScript(IDR_KIVFILE, FALSE);
        if (SUCCEEDED(hr)) hr = UnregisterOwnTypeLib();
        if (SUCCEEDED(hr)) hr = RunScript(IDR_KIVFILELIB2, FALSE);
    }
    // The proxy/stub registration is made once more so that its removal finds every key.
    if (SUCCEEDED(hr)) hr = PrxDllRegisterServer();
    if (SUCCEEDED(hr)) hr = PrxDllUnregisterServer();
    return hr;
}
