#include "kivfilelib2_module.h"

#include <kiv_file.h>
#include <kiv_registrar.h>
#include <module_lock.h>
#include <oleauto_typelib_registration.h>

#include "kivfile_class_factory.h"
#include "proxy_stub.h"
#include "server_ids.h"

namespace {

IClassFactory* NewKIVFileFactory()
{
    return CKIVFileClassFactory::Create();
}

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

// Switches the thread to the system default locale for its lifetime.
class SystemLocaleScope {
public:
    SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(m_saved); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID m_saved;
};

}  // namespace

CKIVFileLib2Module::CKIVFileLib2Module()
    : m_libid(&LIBID_KIVFileLib2Lib),
      m_appid(&APPID_KIVFileLib2),
      m_objectMap{{&CLSID_KIVFile, IDR_KIVFILE, &NewKIVFileFactory, &CKIVFile::CreateInstance, nullptr}}
{
    InitializeCriticalSection(&m_factoryLock);
}

CKIVFileLib2Module::~CKIVFileLib2Module()
{
    for (ObjectEntry& entry : m_objectMap) {
        if (entry.cachedFactory != nullptr) entry.cachedFactory->Release();
        entry.cachedFactory = nullptr;
    }
    DeleteCriticalSection(&m_factoryLock);
}

HRESULT CKIVFileLib2Module::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (ObjectEntry& entry : m_objectMap) {
        if (!IsEqualCLSID(*entry.clsid, clsid)) continue;
        // The pointer is read without the lock once it is set, so it is published atomically.
        IClassFactory* factory = __atomic_load_n(&entry.cachedFactory, __ATOMIC_ACQUIRE);
        if (factory == nullptr) {
            EnterCriticalSection(&m_factoryLock);
            // Another thread may have made it while this one waited.
            factory = entry.cachedFactory;
            if (factory == nullptr) {
                factory = entry.createFactory();
                __atomic_store_n(&entry.cachedFactory, factory, __ATOMIC_RELEASE);
            }
            LeaveCriticalSection(&m_factoryLock);
            if (factory == nullptr) return E_OUTOFMEMORY;
        }
        return factory->QueryInterface(iid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

LONG CKIVFileLib2Module::GetLockCount() const
{
    return ModuleLockCount();
}

LONG CKIVFileLib2Module::Lock()
{
    return LockModule();
}

LONG CKIVFileLib2Module::Unlock()
{
    return UnlockModule();
}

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
    HRESULT hr = S_OK;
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
    HRESULT hr = S_OK;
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
