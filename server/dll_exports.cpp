// The module's static objects, its attach and detach, and its four exports.
#include <windows.h>

#include "interface_guard.h"
#include "kivfilelib2_app.h"
#include "kivfilelib2_module.h"
#include "proxy_stub.h"

#define KIV_EXPORT EXTERN_C __attribute__((visibility("default")))

// Built in this order when the module loads and destroyed in the reverse order when it
// unloads, which releases the cached class factory.
CKIVFileLib2App theApp;
CKIVFileLib2Module g_module;

namespace {

// The process attach and detach of the module: built after the application and module
// objects, so it is destroyed before them.
class ModuleAttachment {
public:
    ModuleAttachment()
    {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&g_module), &self);
        g_module.SetInstance(self);
        m_loaded = theApp.InitInstance(self) != FALSE;
    }
    ~ModuleAttachment()
    {
        if (m_loaded) theApp.ExitInstance();
    }
    // False when InitInstance failed; the exports then refuse to work.
    bool Loaded() const { return m_loaded; }

private:
    bool m_loaded = false;
};

ModuleAttachment g_attachment;

}  // namespace

KIV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!g_attachment.Loaded()) return E_UNEXPECTED;
    // Memory that runs out in the standard library (the registry paths the registration
    // builds) becomes E_OUTOFMEMORY; nothing is thrown out of an export.
    return Guarded(
        [&] {
            if (PrxDllGetClassObject(rclsid, riid, ppv) == S_OK) return S_OK;
            return g_module.GetClassObject(rclsid, riid, ppv);
        },
        E_UNEXPECTED);
}

KIV_EXPORT HRESULT DllCanUnloadNow(void)
{
    const HRESULT proxy = PrxDllCanUnloadNow();
    if (proxy != S_OK) return proxy;
    return !theApp.HasOutstandingObjects() && g_module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

KIV_EXPORT HRESULT DllRegisterServer(void)
{
    if (!g_attachment.Loaded()) return E_UNEXPECTED;
    return Guarded([] { return g_module.RegisterServer(); }, E_UNEXPECTED);
}

KIV_EXPORT HRESULT DllUnregisterServer(void)
{
    if (!g_attachment.Loaded()) return E_UNEXPECTED;
    return Guarded([] { return g_module.UnregisterServer(); }, E_UNEXPECTED);
}
