#include "kivfilelib2_module.h"
#include "exclusive_registration.h"
#include "system_locale_scope.h"

#include <kiv_file.h>
#include <kiv_registrar.h>
#include <module_lock.h>
#include <oleauto_typelib_registration.h>

#include "kivfile_class_factory.h"
#include "proxy_stub.h"
#include "server_ids.h"

namespace {

std::u16string Braced(REFGUID guid)
{
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// The folder part of a path, without the last separator.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string(u".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The same path with the extension ".tlb" in place of the module's own.
std::u16string TypeLibBeside(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + u".tlb";
}

}  // namespace

HRESULT CKIVFileLib2Module::ModulePath(std::u16string& path) const
{
    WCHAR buffer[4096];
    const DWORD length = GetModuleFileNameW(m_instance, buffer, 4096);
    if (length == 0 || length >= 4096) return E_FAIL;
    path.assign(buffer, length);
    return S_OK;
}

HRESULT CKIVFileLib2Module::RunScript(UINT id, BOOL doRegister)
{
    std::u16string path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    const std::u16string appid = Braced(*m_appid);
    const KivRegistrarReplacement replacements[] = {{u"MODULE", path.c_str()}, {u"APPID", appid.c_str()}};
    return KivRegistrarRunResource(m_instance, u"REGISTRY", id, doRegister, replacements, 2);
}

HRESULT CKIVFileLib2Module::LoadOwnTypeLib(ITypeLib** library, std::u16string& loadedFrom) const
{
    std::u16string path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
    if (SUCCEEDED(hr)) {
        loadedFrom = path;
        return hr;
    }
    const std::u16string beside = TypeLibBeside(path);
    hr = LoadTypeLibEx(beside.c_str(), REGKIND_NONE, library);
    if (SUCCEEDED(hr)) loadedFrom = beside;
    return hr;
}

HRESULT CKIVFileLib2Module::RegisterOwnTypeLib()
{
    ITypeLib* library = nullptr;
    std::u16string loadedFrom;
    HRESULT hr = LoadOwnTypeLib(&library, loadedFrom);
    if (FAILED(hr)) return hr;
    std::u16string modulePath;
    hr = ModulePath(modulePath);
    if (SUCCEEDED(hr)) {
        std::u16string helpDir = FolderOf(modulePath);
        if (KivPlatformIsPerUserRegistration()) {
            hr = RegisterTypeLibForUser(library, &loadedFrom[0], &helpDir[0]);
        } else {
            hr = RegisterTypeLib(library, loadedFrom.c_str(), helpDir.c_str());
        }
    }
    library->Release();
    return hr;
}

HRESULT CKIVFileLib2Module::UnregisterOwnTypeLib()
{
    ITypeLib* library = nullptr;
    std::u16string loadedFrom;
    HRESULT hr = LoadOwnTypeLib(&library, loadedFrom);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = library->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        const TLIBATTR lib = *attr;
        library->ReleaseTLibAttr(attr);
        if (KivPlatformIsPerUserRegistration()) {
            hr = UnRegisterTypeLibForUser(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind);
        } else {
            hr = UnRegisterTypeLib(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum, lib.lcid, lib.syskind);
        }
    }
    library->Release();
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
