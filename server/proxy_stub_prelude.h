/* Included ahead of widl's proxy/stub code. The RPC runtime exports the proxy side of
   IUnknown for stubless proxies; the mingw-w64 headers declare these functions only for
   C++, so they are declared here for the C proxy code. The proxy code is stubless, and the
   layout of the proxy tables depends on knowing so before rpcproxy.h is read. */
#define __midl_proxy
#define USE_STUBLESS_PROXY
#include <objbase.h>
#include <rpcproxy.h>

HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid, void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);
