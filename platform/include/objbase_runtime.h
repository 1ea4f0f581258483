// The COM runtime a client uses: apartments, ProgIDs and the creation of in-process objects.
//
// There is no marshaling between apartments: an object is always created on the calling
// thread and its pointer is handed out directly, whatever threading model its class names.
#pragma once
#include "unknwn.h"
#include "libloaderapi.h"
#include "winreg.h"

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef struct _COSERVERINFO COSERVERINFO;

// The entry points of an in-process server.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)(void);

// S_OK on the thread's first call, S_FALSE on a later one of the same kind;
// RPC_E_CHANGED_MODE when the thread is already in the other kind of apartment.
EXTERN_C HRESULT CoInitialize(LPVOID pvReserved);
EXTERN_C HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
EXTERN_C void CoUninitialize(void);

// The class id of a ProgID: HKCR\<ProgID>\CLSID; a ProgID with a CurVer key stands for the
// ProgID CurVer names. CO_E_CLASSSTRING when it is not registered.
EXTERN_C HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID, in task memory the caller frees. REGDB_E_CLASSNOTREG when absent.
EXTERN_C HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// Loads the module of HKCR\CLSID\{clsid}\InprocServer32 (once per process) and asks its
// DllGetClassObject. CO_E_NOTINITIALIZED on a thread that has not called CoInitialize(Ex);
// REGDB_E_CLASSNOTREG for an unregistered class or a context without CLSCTX_INPROC_SERVER;
// CO_E_DLLNOTFOUND when the module does not load; CO_E_ERRORINDLL when it lacks the export;
// REGDB_E_READREGDB when the registry cannot be read (a damaged store, for instance).
EXTERN_C HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                  LPVOID* ppv);
EXTERN_C HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                  LPVOID* ppv);
// Unloads every module loaded by CoGetClassObject whose DllCanUnloadNow answers S_OK.
EXTERN_C void CoFreeUnusedLibraries(void);
