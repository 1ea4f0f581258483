// The description of a type library as read from its bytes: what ITypeLib and ITypeInfo
// hand out. The KIVTLB byte format is described in interface/tools/kividl.py, which writes it.
#pragma once
#include <string>
#include <vector>

#include "oaidl.h"

namespace kivtlb {

// A type as a chain from the outside in: VT_PTR, VT_PTR ... down to the element type. Only
// VT_PTR and VT_SAFEARRAY have a next link; VT_USERDEFINED carries its href.
struct TypeLink {
    VARTYPE vt = VT_EMPTY;
    HREFTYPE href = 0;
};
using TypeChain = std::vector<TypeLink>;

struct Param {
    std::u16string name;
    USHORT flags = 0;
    TypeChain type;
};

struct Func {
    MEMBERID memid = 0;
    INVOKEKIND invkind = INVOKE_FUNC;
    WORD flags = 0;
    std::u16string name;
    std::u16string help;
    TypeChain result;
    std::vector<Param> params;
};

struct Var {
    MEMBERID memid = 0;
    ULONG offset = 0;
    std::u16string name;
    std::u16string help;
    TypeChain type;
};

struct Impl {
    HREFTYPE href = 0;
    INT flags = 0;
};

struct Type {
    TYPEKIND kind = TKIND_RECORD;
    GUID guid{};
    WORD flags = 0;
    WORD major = 0;
    WORD minor = 0;
    ULONG instanceSize = 0;
    WORD alignment = 0;
    // Slots of the table of functions that come before this interface's own functions.
    WORD vtableBase = 0;
    std::u16string name;
    std::u16string help;
    std::vector<Impl> impls;
    std::vector<Func> funcs;
    std::vector<Var> vars;
};

struct Library {
    GUID guid{};
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN64;
    WORD flags = 0;
    std::u16string name;
    std::u16string help;
    // Types of other libraries that this one refers to (the base of an interface).
    std::vector<Type> externals;
    std::vector<Type> types;
};

// hrefs: 4 * i names type i, 4 * i + 1 the table-of-functions view of dual interface i,
// 4 * j + 2 external type j.
enum class HrefKind { Listed = 0, DualVtable = 1, External = 2 };
inline HREFTYPE MakeHref(HrefKind kind, size_t index) { return static_cast<HREFTYPE>(index * 4 + static_cast<int>(kind)); }

// Reads a whole KIVTLB image. S_OK, TYPE_E_CANTLOADLIBRARY for malformed bytes; throws
// std::bad_alloc when memory runs out.
HRESULT ParseLibrary(const unsigned char* data, size_t size, Library& out);

// Names of members and parameters match whatever their case, as automation clients expect.
bool NamesEqual(const OLECHAR* a, const std::u16string& b);

}  // namespace kivtlb
