// The ITypeLib object over a loaded description and the ITypeInfo objects of its types.
// The library owns its type infos; they share its one reference count, so a type info
// handed out keeps the whole library alive.
#pragma once
#include <atomic>
#include <memory>

#include "typelib_model.h"

namespace kivtlb {

class TypeLibrary;

// How a type info shows its type: as stored, as the dispatch view of a dual interface (what
// the library lists for it), as the table-of-functions view of a dual interface, or as a
// stand-in for a type of another library.
enum class View { Plain, DualDispatch, DualVtable, External };

class TypeInfo final : public ITypeInfo {
public:
    TypeInfo(TypeLibrary& library, const Type& type, View view, UINT index)
        : m_library(library), m_type(type), m_view(view), m_index(index)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override;
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                          BSTR* pBstrName, WORD* pwOrdinal) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) override;
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) override;
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override;

private:
    bool IsDispatchView() const { return m_view == View::DualDispatch; }
    bool IsInterfaceView() const
    {
        return m_view == View::DualVtable || (m_view == View::Plain && m_type.kind == TKIND_INTERFACE);
    }
    // The parameters a view shows: the dispatch view turns an [out, retval] parameter into the result.
    size_t VisibleParams(const Func& func) const;
    const Func* FindFunc(MEMBERID memid) const;

    TypeLibrary& m_library;
    const Type& m_type;
    View m_view;
    UINT m_index;
};

class TypeLibrary final : public ITypeLib {
public:
    // Takes the description and makes a type info for every listed and external type.
    static HRESULT Create(std::unique_ptr<Library> description, ITypeLib** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) override;
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                       MEMBERID* rgMemId, USHORT* pcFound) override;
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override;

    // The type info an href names, or null.
    TypeInfo* Resolve(HREFTYPE href);
    const Library& Description() const { return *m_description; }

private:
    explicit TypeLibrary(std::unique_ptr<Library> description) : m_description(std::move(description)) {}

    std::atomic<ULONG> m_refCount{1};
    std::unique_ptr<Library> m_description;
    std::vector<std::unique_ptr<TypeInfo>> m_listed;
    std::vector<std::unique_ptr<TypeInfo>> m_dualVtables;  // null where the type is not dual
    std::vector<std::unique_ptr<TypeInfo>> m_externals;
};

// A BSTR of the text, or E_OUTOFMEMORY.
HRESULT CopyToBstr(const std::u16string& text, BSTR* out);

}  // namespace kivtlb
