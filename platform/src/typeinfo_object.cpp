// ITypeInfo over one type of a loaded type library. Descriptors (TYPEATTR, FUNCDESC, VARDESC)
// are single task-memory blocks, so each Release* call frees one block.
#include <cstring>

#include "objbase.h"
#include "oleauto.h"
#include "typelib_objects.h"

namespace kivtlb {
namespace {

constexpr WORD kPointerSize = 8;

// TYPEDESC nodes a chain needs beyond the one embedded in its ELEMDESC.
size_t ExtraNodes(const TypeChain& chain, size_t skip)
{
    // A chain of three links needs two extra nodes, or one when the first link is skipped. The
    // comparison keeps the unsigned subtraction from wrapping for short chains.
    return chain.size() > skip + 1 ? chain.size() - skip - 1 : 0;
}

// Fills desc from chain[skip..], taking further nodes from *pool.
void FillTypeDesc(TYPEDESC& desc, const TypeChain& chain, size_t skip, TYPEDESC*& pool)
{
    TYPEDESC* node = &desc;
    for (size_t i = skip; i < chain.size(); ++i) {
        *node = TYPEDESC{};
        node->vt = chain[i].vt;
        // hreftype and lptdesc share storage in TYPEDESC, so a node can carry either a type
        // reference or a link to a further node.
        if (chain[i].vt == VT_USERDEFINED) node->hreftype = chain[i].href;
        if (i + 1 < chain.size()) {
            node->lptdesc = pool;
            node = pool++;
        }
    }
}

void FillElemDesc(ELEMDESC& elem, const TypeChain& chain, size_t skip, USHORT paramFlags, TYPEDESC*& pool)
{
    // Clearing first leaves an empty chain as VT_EMPTY, since FillTypeDesc then writes nothing.
    std::memset(&elem, 0, sizeof elem);
    FillTypeDesc(elem.tdesc, chain, skip, pool);
    elem.paramdesc.wParamFlags = paramFlags;
}

// The chain is static because GetFuncDesc keeps a reference to it beyond this call.
const TypeChain& VoidChain()
{
    static const TypeChain chain{TypeLink{VT_VOID, 0}};
    return chain;
}

void FreeNames(BSTR* names, UINT count)
{
    for (UINT i = 0; i < count; ++i) {
        SysFreeString(names[i]);
        names[i] = nullptr;
    }
}

}  // namespace

HRESULT STDMETHODCALLTYPE TypeInfo::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeInfo)) {
        *ppv = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TypeInfo::AddRef()
{
    // There is no count for each type info: a reference to it is one more reference to the
    // library, to be given back by Release.
    return m_library.AddRef();
}

ULONG STDMETHODCALLTYPE TypeInfo::Release()
{
    return m_library.Release();
}

// In a dispatch view a trailing [out, retval] parameter becomes the result, so three parameters
// ending in one count as two. GetFuncDesc, GetNames and GetIDsOfNames all rely on this count and
// so agree on the parameters.
size_t TypeInfo::VisibleParams(const Func& func) const
{
    const size_t count = func.params.size();
    if (IsDispatchView() && count > 0 && (func.params.back().flags & PARAMFLAG_FRETVAL)) return count - 1;
    return count;
}

// Returns the first function with the id. Accessors of one property may share an id, in which case
// the others can be reached only by index.
const Func* TypeInfo::FindFunc(MEMBERID memid) const
{
    if (m_view == View::External) return nullptr;
    for (const Func& func : m_type.funcs) {
        if (func.memid == memid) return &func;
    }
    return nullptr;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr)
{
    if (ppTypeAttr == nullptr) return E_INVALIDARG;
    auto* attr = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    *ppTypeAttr = attr;
    if (attr == nullptr) return E_OUTOFMEMORY;
    // The counts stay zero unless the view sets them, so an external type reports no functions,
    // variables or base types, in line with the index methods, which refuse it.
    std::memset(attr, 0, sizeof *attr);
    attr->guid = m_type.guid;
    attr->lcid = m_library.Description().lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = m_type.kind;
    attr->cbSizeInstance = m_type.instanceSize;
    attr->cbAlignment = m_type.alignment;
    attr->wTypeFlags = m_type.flags;
    attr->wMajorVerNum = m_type.major;
    attr->wMinorVerNum = m_type.minor;
    attr->tdescAlias.vt = VT_EMPTY;
    switch (m_view) {
    case View::DualDispatch:
        // A dispinterface has the table of functions of IDispatch.
        attr->typekind = TKIND_DISPATCH;
        attr->cFuncs = static_cast<WORD>(m_type.funcs.size());
        attr->cImplTypes = 1;
        // Seven slots are the three of IUnknown and the four of IDispatch, 56 bytes in all; the
        // interface's own methods are not counted in this view.
        attr->cbSizeVft = 7 * kPointerSize;
        break;
    case View::External:
        attr->cbSizeInstance = kPointerSize;
        attr->cbAlignment = kPointerSize;
        attr->cbSizeVft = static_cast<WORD>(m_type.vtableBase * kPointerSize);
        break;
    default:
        attr->cFuncs = static_cast<WORD>(m_type.funcs.size());
        attr->cVars = static_cast<WORD>(m_type.vars.size());
        attr->cImplTypes = static_cast<WORD>(m_type.impls.size());
        if (m_type.kind == TKIND_INTERFACE) {
            // The table includes the inherited slots: a base of 3 and 2 own functions give 5 * 8 =
            // 40 bytes.
            attr->cbSizeVft = static_cast<WORD>((m_type.vtableBase + m_type.funcs.size()) * kPointerSize);
        }
        break;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetTypeComp(ITypeComp** ppTComp)
{
    if (ppTComp != nullptr) *ppTComp = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc)
{
    if (ppFuncDesc == nullptr) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (m_view == View::External || index >= m_type.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Func& func = m_type.funcs[index];
    const size_t params = VisibleParams(func);
    // The dispatch view gives the pointee of the [out, retval] parameter as the result.
    const bool retvalAsResult = params != func.params.size();
    // In a dispatch view without such a parameter, a plain HRESULT is shown as void. Otherwise the
    // declared result is used.
    const TypeChain& result = retvalAsResult ? func.params.back().type
                              : IsDispatchView() && func.result.size() == 1 && func.result[0].vt == VT_HRESULT
                                  ? VoidChain()
                                  : func.result;
    // The return value parameter is a pointer to the result, so its first link is dropped: pointer
    // to BSTR becomes BSTR.
    const size_t resultSkip = retvalAsResult ? 1 : 0;

    // This count must use the same chains and skips as the filling below, or the nodes would run
    // past the block. The block holds the FUNCDESC, then the parameter ELEMDESCs, then the
    // TYPEDESC pool.
    size_t nodes = ExtraNodes(result, resultSkip);
    for (size_t p = 0; p < params; ++p) nodes += ExtraNodes(func.params[p].type, 0);
    const size_t size = sizeof(FUNCDESC) + params * sizeof(ELEMDESC) + nodes * sizeof(TYPEDESC);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(size));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memset(block, 0, size);
    auto* desc = reinterpret_cast<FUNCDESC*>(block);
    auto* elems = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    auto* pool = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + params * sizeof(ELEMDESC));

    desc->memid = func.memid;
    desc->lprgscode = nullptr;
    desc->lprgelemdescParam = params > 0 ? elems : nullptr;
    desc->funckind = IsDispatchView() ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    desc->invkind = func.invkind;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(params);
    desc->cParamsOpt = 0;
    // The offset is in bytes and counts inherited slots: with a base of 7, the function at index 2
    // lies at (7 + 2) * 8 = 72.
    desc->oVft = static_cast<SHORT>((m_type.vtableBase + index) * kPointerSize);
    desc->cScodes = 0;
    desc->wFuncFlags = func.flags;
    for (size_t p = 0; p < params; ++p) FillElemDesc(elems[p], func.params[p].type, 0, func.params[p].flags, pool);
    FillElemDesc(desc->elemdescFunc, result, resultSkip, 0, pool);
    *ppFuncDesc = desc;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc)
{
    if (ppVarDesc == nullptr) return E_INVALIDARG;
    *ppVarDesc = nullptr;
    if (m_view == View::External || index >= m_type.vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Var& var = m_type.vars[index];
    // The same layout as for functions, without parameters: the VARDESC, then the nodes of its
    // type beyond the first.
    const size_t size = sizeof(VARDESC) + ExtraNodes(var.type, 0) * sizeof(TYPEDESC);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(size));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memset(block, 0, size);
    auto* desc = reinterpret_cast<VARDESC*>(block);
    auto* pool = reinterpret_cast<TYPEDESC*>(block + sizeof(VARDESC));
    desc->memid = var.memid;
    desc->lpstrSchema = nullptr;
    desc->oInst = var.offset;
    FillElemDesc(desc->elemdescVar, var.type, 0, 0, pool);
    desc->wVarFlags = 0;
    desc->varkind = VAR_PERINSTANCE;
    *ppVarDesc = desc;
    return S_OK;
}

// A small cMaxNames shortens the list without an error, and *pcNames tells how many names were
// written. The caller owns these strings.
HRESULT STDMETHODCALLTYPE TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames)
{
    if (rgBstrNames == nullptr || pcNames == nullptr) return E_INVALIDARG;
    *pcNames = 0;
    // A method gives its name and then its parameters' names; a field its name.
    const Func* func = FindFunc(memid);
    const Var* var = nullptr;
    // Fields are searched only when no function has the id.
    for (size_t v = 0; func == nullptr && m_view != View::External && v < m_type.vars.size(); ++v) {
        if (m_type.vars[v].memid == memid) var = &m_type.vars[v];
    }
    if (func == nullptr && var == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    const size_t total = func != nullptr ? 1 + VisibleParams(*func) : 1;
    UINT count = 0;
    for (; count < cMaxNames && count < total; ++count) {
        const std::u16string& name = func == nullptr ? var->name
                                     : count == 0    ? func->name
                                                     : func->params[count - 1].name;
        if (FAILED(CopyToBstr(name, &rgBstrNames[count]))) {
            // The names already made are freed here, and *pcNames is still 0, so the caller has
            // nothing to release.
            FreeNames(rgBstrNames, count);
            return E_OUTOFMEMORY;
        }
    }
    *pcNames = count;
    return S_OK;
}

// Gives a reference value, not an object; GetRefTypeInfo turns it into a type info. Outside the
// dual dispatch view, index -1 is an ordinary index out of range.
HRESULT STDMETHODCALLTYPE TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType)
{
    if (pRefType == nullptr) return E_INVALIDARG;
    if (m_view == View::DualDispatch) {
        // Index -1 of a dual interface's dispatch view is its table-of-functions view; the
        // dispinterface itself derives from IDispatch, the base of the interface.
        if (index == static_cast<UINT>(-1)) {
            *pRefType = MakeHref(HrefKind::DualVtable, m_index);
            return S_OK;
        }
        if (index == 0 && !m_type.impls.empty()) {
            *pRefType = m_type.impls[0].href;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (m_view == View::External || index >= m_type.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = m_type.impls[index].href;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags)
{
    if (pImplTypeFlags == nullptr) return E_INVALIDARG;
    if (m_view == View::External || index >= m_type.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = m_type.impls[index].flags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId)
{
    if (rgszNames == nullptr || pMemId == nullptr) return E_INVALIDARG;
    if (cNames == 0) return E_INVALIDARG;
    // Presetting all ids lets the caller see which names failed, even when others were found.
    for (UINT i = 0; i < cNames; ++i) pMemId[i] = MEMBERID_NIL;
    if (rgszNames[0] == nullptr) return DISP_E_UNKNOWNNAME;
    const Func* func = nullptr;
    if (m_view != View::External) {
        for (const Func& candidate : m_type.funcs) {
            if (NamesEqual(rgszNames[0], candidate.name)) {
                func = &candidate;
                break;
            }
        }
    }
    if (func == nullptr) {
        for (const Var& var : m_type.vars) {
            if (m_view != View::External && NamesEqual(rgszNames[0], var.name)) {
                pMemId[0] = var.memid;
                // A field has no parameters, so further names cannot be resolved, though the
                // field's own id is still returned.
                return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    pMemId[0] = func->memid;
    // Further names are parameters of that method; each gets its position.
    HRESULT hr = S_OK;
    // The hidden return value cannot be named in a dispatch view.
    const size_t params = VisibleParams(*func);
    for (UINT i = 1; i < cNames; ++i) {
        bool found = false;
        for (size_t p = 0; p < params && rgszNames[i] != nullptr; ++p) {
            if (NamesEqual(rgszNames[i], func->params[p].name)) {
                pMemId[i] = static_cast<MEMBERID>(p);
                found = true;
                break;
            }
        }
        // The search goes on after an unknown name. For a method with parameters x and y, the
        // names {method, y, z} give its id, 1 and MEMBERID_NIL, with DISP_E_UNKNOWNNAME as the
        // result.
        if (!found) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE TypeInfo::Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    // Calling an arbitrary table of functions needs the calling convention at run time; the
    // objects of this layer serve IDispatch through their own tables instead.
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                     DWORD* pdwHelpContext, BSTR* pBstrHelpFile)
{
    const std::u16string* name = nullptr;
    const std::u16string* help = nullptr;
    static const std::u16string kNone;
    // MEMBERID_NIL asks about the type itself and works in every view; member ids are not found
    // for an external type.
    if (memid == MEMBERID_NIL) {
        name = &m_type.name;
        help = &m_type.help;
    } else if (const Func* func = FindFunc(memid)) {
        name = &func->name;
        help = &func->help;
    } else {
        for (const Var& var : m_type.vars) {
            if (m_view != View::External && var.memid == memid) {
                name = &var.name;
                help = &var.help;
            }
        }
    }
    if (name == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    // The outputs are optional and are cleared before the first copy, so a failure below does not
    // leave them undefined.
    if (pBstrName != nullptr) *pBstrName = nullptr;
    if (pBstrDocString != nullptr) *pBstrDocString = nullptr;
    if (pBstrHelpFile != nullptr) *pBstrHelpFile = nullptr;
    if (pdwHelpContext != nullptr) *pdwHelpContext = 0;
    if (pBstrName != nullptr && FAILED(CopyToBstr(*name, pBstrName))) return E_OUTOFMEMORY;
    // No help string gives a null text, as it does for the help file.
    if (pBstrDocString != nullptr && !help->empty() && FAILED(CopyToBstr(*help, pBstrDocString))) {
        // The name was already copied, and a failed call must not leave the caller owning it.
        if (pBstrName != nullptr) {
            SysFreeString(*pBstrName);
            *pBstrName = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                                WORD* pwOrdinal)
{
    // Only module types have entry points, and a library of this layer holds none.
    if (pBstrDllName != nullptr) *pBstrDllName = nullptr;
    if (pBstrName != nullptr) *pBstrName = nullptr;
    if (pwOrdinal != nullptr) *pwOrdinal = 0;
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr) return E_INVALIDARG;
    *ppTInfo = m_library.Resolve(hRefType);
    if (*ppTInfo == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    (*ppTInfo)->AddRef();
    // The caller gets a counted reference, which keeps the library alive until it is released.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv)
{
    if (ppv != nullptr) *ppv = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE TypeInfo::CreateInstance(IUnknown*, REFIID, PVOID* ppvObj)
{
    // Objects are created through their class factories, not through the type library.
    if (ppvObj != nullptr) *ppvObj = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetMops(MEMBERID, BSTR* pBstrMops)
{
    // Having no marshalling string is not an error: the call succeeds with a null text.
    if (pBstrMops == nullptr) return E_INVALIDARG;
    *pBstrMops = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex)
{
    if (ppTLib == nullptr) return E_INVALIDARG;
    *ppTLib = nullptr;
    // A stand-in for a type of another library has no library here.
    if (m_view == View::External) return TYPE_E_ELEMENTNOTFOUND;
    *ppTLib = &m_library;
    // The library pointer is handed out with a reference of its own, which the caller must
    // release; pIndex may be null when the position is not wanted.
    m_library.AddRef();
    if (pIndex != nullptr) *pIndex = m_index;
    return S_OK;
}

void STDMETHODCALLTYPE TypeInfo::ReleaseTypeAttr(TYPEATTR* pTypeAttr)
{
    CoTaskMemFree(pTypeAttr);
}

void STDMETHODCALLTYPE TypeInfo::ReleaseFuncDesc(FUNCDESC* pFuncDesc)
{
    // The parameter and type pointers inside the descriptor point into this same block, so they
    // must not be freed separately or used afterwards.
    CoTaskMemFree(pFuncDesc);
}

void STDMETHODCALLTYPE TypeInfo::ReleaseVarDesc(VARDESC* pVarDesc)
{
    CoTaskMemFree(pVarDesc);
}

}  // namespace kivtlb
