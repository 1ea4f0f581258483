// The merged proxy/stub of IKIVFile. This platform has no marshaling between apartments, so
// its factory makes no proxies; it still answers its class id (the IID of IKIVFile) and
// registers the interface the way the standard proxy registration does:
//   HKCR\Interface\{IID}                  default "IKIVFile"
//     NumMethods                          default "19"
//     ProxyStubClsid32                    default {IID}
//   HKCR\CLSID\{IID}                      default "PSFactoryBuffer"
//     InprocServer32                      default: the module's path; ThreadingModel "Both"
#pragma once
#include <KIVFileLib2.h>

// The process-attach notification: keeps the module handle for the registration.
void PrxDllMain(HINSTANCE instance);
// S_OK with the proxy/stub factory for the proxy/stub class id, else CLASS_E_CLASSNOTAVAILABLE.
HRESULT PrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
// S_OK when no proxy/stub factory is alive, else S_FALSE.
HRESULT PrxDllCanUnloadNow();
HRESULT PrxDllRegisterServer();
HRESULT PrxDllUnregisterServer();
