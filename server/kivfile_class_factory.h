// The class factory of CKIVFile; the module creates it once and keeps it.
#pragma once
#include <windows.h>

#include <atomic>

class CKIVFileClassFactory final : public IClassFactory {
public:
    // A new factory with one reference, or null when memory runs out.
    static CKIVFileClassFactory* Create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    CKIVFileClassFactory() = default;
    ~CKIVFileClassFactory() = default;
    std::atomic<ULONG> m_refCount{1};
};
