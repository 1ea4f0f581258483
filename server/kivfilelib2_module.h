// CKIVFileLib2Module: the one module object of the server. It owns the object map with its
// cached class factories, counts the module's locks and runs the registration.
#pragma once
#include <windows.h>

#include <string>

class CKIVFileLib2Module {
public:
    // One row of the object map.
    struct ObjectEntry {
        const CLSID* clsid;
        UINT registryScript;                    // the resource id of the class's script
        IClassFactory* (*createFactory)();      // a new factory with one reference
        HRESULT (*createInstance)(IUnknown* outer, REFIID riid, void** ppv);
        IClassFactory* cachedFactory;           // made on the first request, held until teardown
    };

    CKIVFileLib2Module();
    ~CKIVFileLib2Module();
    CKIVFileLib2Module(const CKIVFileLib2Module&) = delete;
    CKIVFileLib2Module& operator=(const CKIVFileLib2Module&) = delete;

    // The module's handle, given at process attach.
    void SetInstance(HINSTANCE instance) { m_instance = instance; }
    HINSTANCE Instance() const { return m_instance; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
    // The live objects and the LockServer locks not yet undone.
    LONG GetLockCount() const;
    LONG Lock();
    LONG Unlock();

    HRESULT RegisterServer();
    HRESULT UnregisterServer();

private:
    HRESULT RunScript(UINT id, BOOL doRegister);
    HRESULT ModulePath(std::u16string& path) const;
    HRESULT LoadOwnTypeLib(ITypeLib** library, std::u16string& loadedFrom) const;
    HRESULT RegisterOwnTypeLib();
    HRESULT UnregisterOwnTypeLib();

    HINSTANCE m_instance = nullptr;
    const GUID* m_libid;
    const GUID* m_appid;
    CRITICAL_SECTION m_factoryLock;
    ObjectEntry m_objectMap[1];
};

extern CKIVFileLib2Module g_module;
