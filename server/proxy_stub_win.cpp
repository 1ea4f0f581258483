// The merged proxy/stub of IKIVFile on Windows: the proxy and stub code that widl generates
// from the interface definition, with the standard proxy/stub entry points of the RPC
// runtime (compiled with the prefix KivPrx), behind the module's proxy/stub interface.
#include "proxy_stub.h"

EXTERN_C BOOL WINAPI KivPrxDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
EXTERN_C HRESULT WINAPI KivPrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
EXTERN_C HRESULT WINAPI KivPrxDllCanUnloadNow(void);
EXTERN_C HRESULT WINAPI KivPrxDllRegisterServer(void);
EXTERN_C HRESULT WINAPI KivPrxDllUnregisterServer(void);

void PrxDllMain(HINSTANCE instance)
{
    KivPrxDllMain(instance, DLL_PROCESS_ATTACH, nullptr);
}

HRESULT PrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    // The RPC runtime writes through ppv at once; a null pointer is the module's to refuse.
    if (ppv == nullptr) return E_POINTER;
    return KivPrxDllGetClassObject(clsid, iid, ppv);
}

HRESULT PrxDllCanUnloadNow()
{
    return KivPrxDllCanUnloadNow();
}

HRESULT PrxDllRegisterServer()
{
    return KivPrxDllRegisterServer();
}

HRESULT PrxDllUnregisterServer()
{
    return KivPrxDllUnregisterServer();
}
