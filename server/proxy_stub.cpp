/*
 * Answers the class id of the proxy/stub with a newly made factory, and writes or deletes the
 * registry keys that describe the interface. PrxDllMain has to come before PrxDllRegisterServer,
 * which gets the module's path from the handle stored there. The factory's constructor and
 * destructor keep a shared atomic count, from which PrxDllCanUnloadNow tells whether the module
 * may go. The registry helpers pass Win32 status codes along, and these become HRESULTs when the
 * registration functions return.
 */
#include "proxy_stub.h"

#include <atomic>
#include <new>
#include <string>

namespace {

HINSTANCE g_instance = nullptr;
std::atomic<LONG> g_liveFactories{0};

// The factory of the proxy/stub class. Without marshaling there is nothing for it to build,
// so it offers IUnknown only.
class ProxyStubFactory final : public IUnknown {
public:
    ProxyStubFactory() { ++g_liveFactories; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refCount); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = --m_refCount;
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

private:
    ~ProxyStubFactory() { --g_liveFactories; }
    // Starts at 0, not 1, so whoever creates a factory must take a reference before anything can
    // call Release.
    std::atomic<LONG> m_refCount{0};
};

std::u16string Braced(REFGUID guid)
{
    // A braced GUID has 38 characters, so 40 leaves room for the terminating zero.
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT FromStatus(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

LONG SetString(const std::u16string& subKey, const char16_t* valueName, const std::u16string& text)
{
    HKEY key = nullptr;
    LONG status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size is in bytes and counts the terminating zero: "19" is stored as (2 + 1) * 2 = 6
    // bytes.
    status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status;
}

// Deletes a key that is left without subkeys; one already gone is fine.
LONG DeleteIfEmpty(const std::u16string& subKey)
{
    const LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, subKey.c_str());
    // RegDeleteKeyW refuses a key that still has subkeys with ERROR_ACCESS_DENIED. Counting that
    // as success leaves the key in place and lets the unregistration go on.
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED ? ERROR_SUCCESS : status;
}

// IUnknown's three, IDispatch's four and the twelve of IKIVFile.
const char16_t kNumMethods[] = u"19";

}  // namespace

void PrxDllMain(HINSTANCE instance)
{
    g_instance = instance;
}

HRESULT PrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (!IsEqualCLSID(clsid, IID_IKIVFile)) return CLASS_E_CLASSNOTAVAILABLE;
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    ProxyStubFactory* factory = new (std::nothrow) ProxyStubFactory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    // Holds the factory across QueryInterface. On success the count goes 1, 2, 1 and the caller
    // keeps the last reference; on E_NOINTERFACE it goes 1, 0 and Release deletes the factory.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, ppv);
    factory->Release();
    return hr;
}

HRESULT PrxDllCanUnloadNow()
{
    return g_liveFactories.load() == 0 ? S_OK : S_FALSE;
}

HRESULT PrxDllRegisterServer()
{
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(g_instance, path, 4096);
    // A length equal to the buffer size means that the path was cut off, and a cut path must not
    // be registered.
    if (length == 0 || length >= 4096) return E_FAIL;
    const std::u16string psClsid = Braced(IID_IKIVFile);
    const std::u16string interfaceKey = u"Interface\\" + psClsid;
    const std::u16string classKey = u"CLSID\\" + psClsid;
    LONG status = SetString(interfaceKey, nullptr, u"IKIVFile");
    // The first failure skips the remaining writes and is the status returned; values already
    // written stay.
    if (status == ERROR_SUCCESS) status = SetString(interfaceKey + u"\\NumMethods", nullptr, kNumMethods);
    if (status == ERROR_SUCCESS) status = SetString(interfaceKey + u"\\ProxyStubClsid32", nullptr, psClsid);
    if (status == ERROR_SUCCESS) status = SetString(classKey, nullptr, u"PSFactoryBuffer");
    if (status == ERROR_SUCCESS) status = SetString(classKey + u"\\InprocServer32", nullptr, std::u16string(path, length));
    if (status == ERROR_SUCCESS) status = SetString(classKey + u"\\InprocServer32", u"ThreadingModel", u"Both");
    return FromStatus(status);
}

HRESULT PrxDllUnregisterServer()
{
    const std::u16string psClsid = Braced(IID_IKIVFile);
    const std::u16string interfaceKey = u"Interface\\" + psClsid;
    const std::u16string classKey = u"CLSID\\" + psClsid;
    // Subkeys stand before their parents, because RegDeleteKeyW does not delete a key that has
    // subkeys.
    for (const std::u16string& key : {interfaceKey + u"\\NumMethods", interfaceKey + u"\\ProxyStubClsid32", interfaceKey,
                                      classKey + u"\\InprocServer32", classKey}) {
        const LONG status = DeleteIfEmpty(key);
        if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    return S_OK;
}
