// The part of CKIVFileLib2Module that is the same on every platform: the object map, its
// class factory created once under the critical section and cached, and the lock count.
// Registration, which speaks to each platform's registry, lives beside it.
#include <kiv_file.h>
#include <module_lock.h>

#include "kivfile_class_factory.h"
#include "kivfilelib2_module.h"
#include "server_ids.h"

namespace {

IClassFactory* NewKIVFileFactory()
{
    return CKIVFileClassFactory::Create();
}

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
