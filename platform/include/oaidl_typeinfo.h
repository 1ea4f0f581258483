// ITypeInfo, ITypeLib and the records that describe types, in their x64 layouts.
// Included from oaidl.h after VARIANT and IDispatch.
#pragma once

// Describes types at run time: an ITypeLib hands out an ITypeInfo per type, and that one hands out
// records for the type, its functions and its variables. A caller reads TYPEATTR first, since its
// counts bound the indices for the other calls. Types of parameters, results and variables are
// TYPEDESC trees, in which another described type appears as an HREFTYPE to be resolved through
// GetRefTypeInfo. Records obtained from an object go back to the matching Release method of that
// same object. The layouts are a binary contract, so the assertions at the end pin sizes and key
// offsets.
struct ITypeComp;
typedef ITypeInfo* LPTYPEINFO;
typedef ITypeLib* LPTYPELIB;
typedef ITypeComp* LPTYPECOMP;

// A handle with meaning only for the ITypeInfo it came from; do not compare or resolve it through
// another one.
typedef DWORD HREFTYPE;

typedef enum tagTYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
} TYPEKIND;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;

typedef enum tagFUNCKIND {
    FUNC_VIRTUAL = 0,
    FUNC_PUREVIRTUAL,
    FUNC_NONVIRTUAL,
    FUNC_STATIC,
    FUNC_DISPATCH
} FUNCKIND;

// The values equal the DISPATCH_ flags in oaidl.h, so the wFlags of an Invoke call can be masked
// directly with a function's invkind.
typedef enum tagINVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;

typedef enum tagCALLCONV {
    CC_FASTCALL = 0,
    CC_CDECL = 1,
    CC_MSCPASCAL,
    // Repeats the value 2 and does not use up a number, so CC_MACPASCAL is 3 and CC_STDCALL is 4.
    CC_PASCAL = CC_MSCPASCAL,
    CC_MACPASCAL,
    CC_STDCALL,
    CC_FPFASTCALL,
    CC_SYSCALL,
    CC_MPWCDECL,
    CC_MPWPASCAL,
    CC_MAX
} CALLCONV;

// Selects the valid union member in VARDESC.
typedef enum tagVARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH } VARKIND;

// Tells which BINDPTR member a bind result filled in.
typedef enum tagDESCKIND {
    DESCKIND_NONE = 0,
    DESCKIND_FUNCDESC,
    DESCKIND_VARDESC,
    DESCKIND_TYPECOMP,
    DESCKIND_IMPLICITAPPOBJ,
    DESCKIND_MAX
} DESCKIND;

typedef enum tagTYPEFLAGS {
    TYPEFLAG_FAPPOBJECT = 0x1,
    TYPEFLAG_FCANCREATE = 0x2,
    TYPEFLAG_FLICENSED = 0x4,
    TYPEFLAG_FPREDECLID = 0x8,
    TYPEFLAG_FHIDDEN = 0x10,
    TYPEFLAG_FCONTROL = 0x20,
    TYPEFLAG_FDUAL = 0x40,
    TYPEFLAG_FNONEXTENSIBLE = 0x80,
    TYPEFLAG_FOLEAUTOMATION = 0x100,
    TYPEFLAG_FRESTRICTED = 0x200,
    TYPEFLAG_FAGGREGATABLE = 0x400,
    TYPEFLAG_FREPLACEABLE = 0x800,
    TYPEFLAG_FDISPATCHABLE = 0x1000,
    TYPEFLAG_FREVERSEBIND = 0x2000,
    TYPEFLAG_FPROXY = 0x4000
} TYPEFLAGS;

// These bits resemble VARFLAGS but are not interchangeable: "restricted" is 0x1 here and 0x80
// there, while 0x80 here is FUNCFLAG_FUSESGETLASTERROR.
typedef enum tagFUNCFLAGS {
    FUNCFLAG_FRESTRICTED = 0x1,
    FUNCFLAG_FSOURCE = 0x2,
    FUNCFLAG_FBINDABLE = 0x4,
    FUNCFLAG_FREQUESTEDIT = 0x8,
    FUNCFLAG_FDISPLAYBIND = 0x10,
    FUNCFLAG_FDEFAULTBIND = 0x20,
    FUNCFLAG_FHIDDEN = 0x40,
    FUNCFLAG_FUSESGETLASTERROR = 0x80,
    FUNCFLAG_FDEFAULTCOLLELEM = 0x100,
    FUNCFLAG_FUIDEFAULT = 0x200,
    FUNCFLAG_FNONBROWSABLE = 0x400,
    FUNCFLAG_FREPLACEABLE = 0x800,
    FUNCFLAG_FIMMEDIATEBIND = 0x1000
} FUNCFLAGS;

// Must be tested against wVarFlags only; 0x1 means read-only here but restricted in FUNCFLAGS.
typedef enum tagVARFLAGS {
    VARFLAG_FREADONLY = 0x1,
    VARFLAG_FSOURCE = 0x2,
    VARFLAG_FBINDABLE = 0x4,
    VARFLAG_FREQUESTEDIT = 0x8,
    VARFLAG_FDISPLAYBIND = 0x10,
    VARFLAG_FDEFAULTBIND = 0x20,
    VARFLAG_FHIDDEN = 0x40,
    VARFLAG_FRESTRICTED = 0x80,
    VARFLAG_FDEFAULTCOLLELEM = 0x100,
    VARFLAG_FUIDEFAULT = 0x200,
    VARFLAG_FNONBROWSABLE = 0x400,
    VARFLAG_FREPLACEABLE = 0x800,
    VARFLAG_FIMMEDIATEBIND = 0x1000
} VARFLAGS;

typedef enum tagLIBFLAGS {
    LIBFLAG_FRESTRICTED = 0x1,
    LIBFLAG_FCONTROL = 0x2,
    LIBFLAG_FHIDDEN = 0x4,
    LIBFLAG_FHASDISKIMAGE = 0x8
} LIBFLAGS;

// Flags of an interface listed by a coclass. They combine: FDEFAULT | FSOURCE = 0x3 marks the
// default outgoing (event) interface.
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

// Bits that combine per parameter: a return value declared [out, retval] carries 0x02 | 0x08 =
// 0x0A.
#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20
#define PARAMFLAG_FHASCUSTDATA 0x40

// Same values as the PARAMFLAG set, because wIDLFlags and wParamFlags occupy the same bytes of an
// ELEMDESC.
#define IDLFLAG_NONE PARAMFLAG_NONE
#define IDLFLAG_FIN PARAMFLAG_FIN
#define IDLFLAG_FOUT PARAMFLAG_FOUT
#define IDLFLAG_FLCID PARAMFLAG_FLCID
#define IDLFLAG_FRETVAL PARAMFLAG_FRETVAL

typedef struct tagARRAYDESC ARRAYDESC;

// A recursive description driven by vt. A pointer to a LONG is VT_PTR with lptdesc leading to a
// second TYPEDESC whose vt is VT_I4; for such a simple type the union has no meaning.
typedef struct tagTYPEDESC {
    union {
        struct tagTYPEDESC* lptdesc;  // VT_PTR, VT_SAFEARRAY
        ARRAYDESC* lpadesc;           // VT_CARRAY
        HREFTYPE hreftype;            // VT_USERDEFINED
    };
    VARTYPE vt;
} TYPEDESC;

struct tagARRAYDESC {
    TYPEDESC tdescElem;
    USHORT cDims;
    // The real length is cDims. The array starts at byte 20, so three dimensions need 20 + 3 * 8 =
    // 44 bytes, more than sizeof gives.
    SAFEARRAYBOUND rgbounds[1];
};

typedef struct tagPARAMDESCEX {
    ULONG cBytes;
    VARIANTARG varDefaultValue;
} PARAMDESCEX;
typedef PARAMDESCEX* LPPARAMDESCEX;

typedef struct tagPARAMDESC {
    // Meaningful only when wParamFlags has PARAMFLAG_FHASDEFAULT; check the flag before following
    // the pointer.
    LPPARAMDESCEX pparamdescex;
    USHORT wParamFlags;
} PARAMDESC;
typedef PARAMDESC* LPPARAMDESC;

typedef struct tagIDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
} IDLDESC;
typedef IDLDESC* LPIDLDESC;

typedef struct tagELEMDESC {
    TYPEDESC tdesc;
    // Both views put a pointer-sized field first and the 16-bit flags at offset 8, so the flags
    // read the same through either.
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
} ELEMDESC;
typedef ELEMDESC* LPELEMDESC;

typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    // Exclusive upper bounds for the indices of GetFuncDesc (cFuncs), GetVarDesc (cVars) and
    // GetRefTypeOfImplType (cImplTypes).
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    // Holds the aliased type when typekind is TKIND_ALIAS.
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
} TYPEATTR;
typedef TYPEATTR* LPTYPEATTR;

typedef struct tagFUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    // An array of cParams entries; the return type is kept apart in elemdescFunc.
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    // A byte offset into the vtable, not a slot number: with 8-byte pointers, slot 6 is at offset
    // 48.
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
} FUNCDESC;
typedef FUNCDESC* LPFUNCDESC;

typedef struct tagVARDESC {
    MEMBERID memid;
    LPOLESTR lpstrSchema;
    // VAR_CONST uses lpvarValue, the constant's value; VAR_PERINSTANCE uses oInst, the byte offset
    // within the instance. Check varkind first, since an offset read as a pointer leads nowhere
    // valid.
    union {
        ULONG oInst;
        VARIANT* lpvarValue;
    };
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
} VARDESC;
typedef VARDESC* LPVARDESC;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR;
typedef TLIBATTR* LPTLIBATTR;

// Carries no tag of its own; the DESCKIND delivered beside it says which pointer to use and
// therefore how to release it.
typedef union tagBINDPTR {
    FUNCDESC* lpfuncdesc;
    VARDESC* lpvardesc;
    ITypeComp* lptcomp;
} BINDPTR;
typedef BINDPTR* LPBINDPTR;

EXTERN_C const IID IID_ITypeInfo;
EXTERN_C const IID IID_ITypeLib;
EXTERN_C const IID IID_ITypeComp;

struct ITypeInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    // The member's own name comes first, followed by its parameter names; pcNames tells how many
    // entries were filled, and the caller frees each of those BSTRs.
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                               UINT* pcNames) = 0;
    // Gives only a handle; pass it to GetRefTypeInfo to reach the base or implemented interface.
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL as memid asks for the documentation of the type itself instead of a member.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName,
                                                  BSTR* pBstrName, WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    // The returned index is the type's position in that library, usable with
    // ITypeLib::GetTypeInfo.
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    // The Release methods return nothing; call them before letting go of the ITypeInfo, as they
    // need the object that supplied the record.
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};

struct ITypeLib : public IUnknown {
    // Returns the count directly, unlike IDispatch::GetTypeInfoCount, which returns an HRESULT and
    // writes the count through a pointer.
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    // The index is signed because -1 asks for the documentation of the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    // pcFound works both ways: on entry the capacity of the ppTInfo and rgMemId arrays, on return
    // the number of matches stored.
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                               MEMBERID* rgMemId, USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

static_assert(sizeof(TYPEDESC) == 16, "TYPEDESC layout");
static_assert(sizeof(ARRAYDESC) == 32, "ARRAYDESC layout");
static_assert(sizeof(PARAMDESCEX) == 32, "PARAMDESCEX layout");
static_assert(sizeof(PARAMDESC) == 16, "PARAMDESC layout");
static_assert(sizeof(IDLDESC) == 16, "IDLDESC layout");
static_assert(sizeof(ELEMDESC) == 32, "ELEMDESC layout");
static_assert(sizeof(TYPEATTR) == 96, "TYPEATTR layout");
static_assert(offsetof(TYPEATTR, lpstrSchema) == 32, "TYPEATTR layout");
// 16 bytes of GUID, four 4-byte fields, an 8-byte pointer and cbSizeInstance add up to 44.
static_assert(offsetof(TYPEATTR, typekind) == 44, "TYPEATTR layout");
static_assert(offsetof(TYPEATTR, tdescAlias) == 64, "TYPEATTR layout");
static_assert(sizeof(FUNCDESC) == 88, "FUNCDESC layout");
static_assert(offsetof(FUNCDESC, cParams) == 36, "FUNCDESC layout");
static_assert(offsetof(FUNCDESC, elemdescFunc) == 48, "FUNCDESC layout");
static_assert(offsetof(FUNCDESC, wFuncFlags) == 80, "FUNCDESC layout");
static_assert(sizeof(VARDESC) == 64, "VARDESC layout");
static_assert(offsetof(VARDESC, elemdescVar) == 24, "VARDESC layout");
// wVarFlags ends at byte 58, and the 4-byte enum is aligned up to 60.
static_assert(offsetof(VARDESC, varkind) == 60, "VARDESC layout");
static_assert(sizeof(TLIBATTR) == 32, "TLIBATTR layout");
static_assert(offsetof(TLIBATTR, wLibFlags) == 28, "TLIBATTR layout");
