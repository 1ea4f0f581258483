/*
 * Serves COM clients that want CKIVFile objects: the factory answers for two interfaces, passes
 * creation on to CKIVFile, and deletes itself when its atomic count reaches zero.
 */
#include "kivfile_class_factory.h"

#include <kiv_file.h>
#include <module_lock.h>

#include <new>

CKIVFileClassFactory* CKIVFileClassFactory::Create()
{
    return new (std::nothrow) CKIVFileClassFactory;
}

HRESULT STDMETHODCALLTYPE CKIVFileClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    // This reference belongs to the caller, who must release it.
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CKIVFileClassFactory::AddRef()
{
    return ++m_refCount;
}

ULONG STDMETHODCALLTYPE CKIVFileClassFactory::Release()
{
    // Kept in a local because m_refCount is gone after the delete.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT STDMETHODCALLTYPE CKIVFileClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object may ask only for IUnknown.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return CKIVFile::CreateInstance(outer, riid, ppv);
}

HRESULT STDMETHODCALLTYPE CKIVFileClassFactory::LockServer(BOOL lock)
{
    // Leaves m_refCount alone, so a lock does not keep this factory alive.
    if (lock) {
        LockModule();
    } else {
        UnlockModule();
    }
    return S_OK;
}
