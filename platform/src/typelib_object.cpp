// ITypeLib over a loaded type library description, and the loader from bytes.
#include <new>

#include "kiv_platform_ext.h"
#include "objbase.h"
#include "oleauto.h"
#include "typelib_objects.h"

// Turns the bytes of a type library into a live ITypeLib and answers queries about it.
// KivPlatformLoadTypeLibFromMemory has the bytes parsed into a Library, and Create moves that
// description into a TypeLibrary and builds its type infos up front, in tables indexed like the
// description's vectors. The lookup methods then search by index, GUID or name and hand out
// pointers into those tables. GetTypeInfo and FindName add one count to the library itself for
// each pointer they return, so the tables and the description live until the last Release deletes
// them together.
EXTERN_C const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_ITypeComp = {0x00020403, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace kivtlb {

// The length is passed explicitly, so a zero character inside the text does not cut it short.
// Empty text still yields an allocated, empty BSTR, which leaves null to mean a failed allocation.
HRESULT CopyToBstr(const std::u16string& text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TypeLibrary::Create(std::unique_ptr<Library> description, ITypeLib** out)
{
    // Type infos keep references to the library and to elements of the description's vectors, so
    // the description moves in first and those vectors must not be resized afterwards. Until the
    // release at the end, the unique_ptr deletes the half-built library if an allocation throws.
    std::unique_ptr<TypeLibrary> lib(new TypeLibrary(std::move(description)));
    const Library& d = *lib->m_description;
    for (size_t i = 0; i < d.types.size(); ++i) {
        const Type& type = d.types[i];
        const bool dual = type.kind == TKIND_INTERFACE && (type.flags & TYPEFLAG_FDUAL) != 0;
        const UINT index = static_cast<UINT>(i);
        lib->m_listed.push_back(std::make_unique<TypeInfo>(*lib, type, dual ? View::DualDispatch : View::Plain, index));
        // A null entry keeps this table in step with m_listed. With a record at 0 and a dual
        // interface at 1, href 5 (4 * 1 + 1) finds the vtable view, while href 1 gives null.
        lib->m_dualVtables.push_back(dual ? std::make_unique<TypeInfo>(*lib, type, View::DualVtable, index) : nullptr);
    }
    for (size_t j = 0; j < d.externals.size(); ++j) {
        lib->m_externals.push_back(std::make_unique<TypeInfo>(*lib, d.externals[j], View::External, 0));
    }
    *out = lib.release();
    // The reference count starts at 1 and that reference now belongs to the caller, so there is no
    // AddRef here.
    return S_OK;
}

// Splits the href into a table (remainder by 4) and an index (quotient): 10 is 4 * 2 + 2, the
// external type 2. The pointer is borrowed: a caller that hands it out must add a reference
// itself.
TypeInfo* TypeLibrary::Resolve(HREFTYPE href)
{
    const size_t index = href / 4;
    switch (href % 4) {
    case static_cast<int>(HrefKind::Listed):
        return index < m_listed.size() ? m_listed[index].get() : nullptr;
    case static_cast<int>(HrefKind::DualVtable):
        return index < m_dualVtables.size() ? m_dualVtables[index].get() : nullptr;
    case static_cast<int>(HrefKind::External):
        return index < m_externals.size() ? m_externals[index].get() : nullptr;
    default:
        return nullptr;
    }
}

HRESULT STDMETHODCALLTYPE TypeLibrary::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeLib)) {
        *ppv = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TypeLibrary::AddRef()
{
    return ++m_refCount;
}

ULONG STDMETHODCALLTYPE TypeLibrary::Release()
{
    // The new count is kept in a local because m_refCount no longer exists once the object is
    // deleted.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

UINT STDMETHODCALLTYPE TypeLibrary::GetTypeInfoCount()
{
    return static_cast<UINT>(m_listed.size());
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= m_listed.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = m_listed[index].get();
    // The type info has no lifetime of its own, so the reference for the returned pointer is taken
    // on the library.
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* pTKind)
{
    if (pTKind == nullptr) return E_INVALIDARG;
    if (index >= m_listed.size()) return TYPE_E_ELEMENTNOTFOUND;
    TYPEATTR* attr = nullptr;
    // The kind comes from the type info rather than from the description, so it agrees with what
    // GetTypeAttr tells a client for the same index.
    const HRESULT hr = m_listed[index]->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    *pTKind = attr->typekind;
    m_listed[index]->ReleaseTypeAttr(attr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo)
{
    if (ppTinfo == nullptr) return E_INVALIDARG;
    *ppTinfo = nullptr;
    for (size_t i = 0; i < m_description->types.size(); ++i) {
        // The first type with this GUID wins, and GetTypeInfo takes the reference for the caller.
        if (IsEqualGUID(m_description->types[i].guid, guid)) return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetLibAttr(TLIBATTR** ppTLibAttr)
{
    if (ppTLibAttr == nullptr) return E_INVALIDARG;
    // The block belongs to the caller, who gives it back through ReleaseTLibAttr; allocation there
    // and here must stay in the same CoTaskMem family.
    auto* attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    *ppTLibAttr = attr;
    if (attr == nullptr) return E_OUTOFMEMORY;
    *attr = TLIBATTR{};
    attr->guid = m_description->guid;
    attr->lcid = m_description->lcid;
    attr->syskind = m_description->syskind;
    attr->wMajorVerNum = m_description->major;
    attr->wMinorVerNum = m_description->minor;
    attr->wLibFlags = m_description->flags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeComp(ITypeComp** ppTComp)
{
    if (ppTComp != nullptr) *ppTComp = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                        DWORD* pdwHelpContext, BSTR* pBstrHelpFile)
{
    // Index -1 means the library itself, and 0 upwards a listed type, which answers with its own
    // documentation because MEMBERID_NIL names no member.
    if (index >= 0) {
        if (static_cast<size_t>(index) >= m_listed.size()) return TYPE_E_ELEMENTNOTFOUND;
        return m_listed[static_cast<size_t>(index)]->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString,
                                                                      pdwHelpContext, pBstrHelpFile);
    }
    if (index != -1) return TYPE_E_ELEMENTNOTFOUND;
    // Every output is optional. Clearing them first means that a failed copy below leaves no stale
    // pointer for the caller to free.
    if (pBstrName != nullptr) *pBstrName = nullptr;
    if (pBstrDocString != nullptr) *pBstrDocString = nullptr;
    if (pBstrHelpFile != nullptr) *pBstrHelpFile = nullptr;
    if (pdwHelpContext != nullptr) *pdwHelpContext = 0;
    if (pBstrName != nullptr && FAILED(CopyToBstr(m_description->name, pBstrName))) return E_OUTOFMEMORY;
    if (pBstrDocString != nullptr && FAILED(CopyToBstr(m_description->help, pBstrDocString))) {
        // A failed call must not leave the caller owning a string, so the name already copied is
        // taken back.
        if (pBstrName != nullptr) {
            SysFreeString(*pBstrName);
            *pBstrName = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

namespace {

// The stored spelling of a name that matches szName: a type, a member or a parameter.
const std::u16string* FindStoredName(const Library& lib, const OLECHAR* name, const Type** owner)
{
    // The order decides the spelling when names differ only in case: a type's name, then each
    // function followed by its parameters, then the fields, before the next type is tried.
    for (const Type& type : lib.types) {
        *owner = &type;
        if (NamesEqual(name, type.name)) return &type.name;
        for (const Func& func : type.funcs) {
            if (NamesEqual(name, func.name)) return &func.name;
            for (const Param& param : func.params) {
                if (NamesEqual(name, param.name)) return &param.name;
            }
        }
        for (const Var& var : type.vars) {
            if (NamesEqual(name, var.name)) return &var.name;
        }
    }
    *owner = nullptr;
    return nullptr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE TypeLibrary::IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName)
{
    if (szNameBuf == nullptr || pfName == nullptr) return E_INVALIDARG;
    const Type* owner = nullptr;
    const std::u16string* stored = FindStoredName(*m_description, szNameBuf, &owner);
    *pfName = stored != nullptr;
    // The buffer receives the name as the library spells it; it has the same length.
    if (stored != nullptr) stored->copy(szNameBuf, stored->size());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                                USHORT* pcFound)
{
    if (szNameBuf == nullptr || ppTInfo == nullptr || rgMemId == nullptr || pcFound == nullptr) return E_INVALIDARG;
    // pcFound carries the capacity of both arrays in and the number of filled entries out. With a
    // capacity of 1 and two matching types, the loop stops after the first and reports 1.
    const USHORT wanted = *pcFound;
    USHORT found = 0;
    for (size_t i = 0; i < m_description->types.size() && found < wanted; ++i) {
        const Type& type = m_description->types[i];
        // MEMBERID_NIL stays in place when the type's own name matches. Otherwise the first
        // matching function or, failing that, field supplies the id, so a type takes up at most
        // one entry.
        MEMBERID memid = MEMBERID_NIL;
        bool match = NamesEqual(szNameBuf, type.name);
        for (size_t f = 0; !match && f < type.funcs.size(); ++f) {
            if (NamesEqual(szNameBuf, type.funcs[f].name)) {
                match = true;
                memid = type.funcs[f].memid;
            }
        }
        for (size_t v = 0; !match && v < type.vars.size(); ++v) {
            if (NamesEqual(szNameBuf, type.vars[v].name)) {
                match = true;
                memid = type.vars[v].memid;
            }
        }
        if (!match) continue;
        ppTInfo[found] = m_listed[i].get();
        // One library reference per entry, since the caller releases each returned type info
        // separately.
        AddRef();
        rgMemId[found] = memid;
        ++found;
    }
    *pcFound = found;
    return S_OK;
}

void STDMETHODCALLTYPE TypeLibrary::ReleaseTLibAttr(TLIBATTR* pTLibAttr)
{
    CoTaskMemFree(pTLibAttr);
}

}  // namespace kivtlb

EXTERN_C HRESULT KivPlatformLoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (data == nullptr) return E_INVALIDARG;
    // Parsing and building allocate through containers that throw; the exception is turned into an
    // HRESULT here so that it does not leave a C entry point. The description holds copies, so the
    // caller may free its bytes after the call.
    try {
        auto description = std::make_unique<kivtlb::Library>();
        const HRESULT hr = kivtlb::ParseLibrary(static_cast<const unsigned char*>(data), size, *description);
        if (FAILED(hr)) return hr;
        return kivtlb::TypeLibrary::Create(std::move(description), out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
