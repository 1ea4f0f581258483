// Reads the bytes of a KIVTLB type library into its description. The bytes are untrusted:
// every count, length, href and nesting depth is checked before it is used.
#include <cstring>
#include <string_view>

#include "byte_cursor.h"
#include "typelib_model.h"
#include "utf_conversion.h"

namespace kivtlb {
namespace {

// Limits well above what a real library needs; they keep a hostile image from asking for
// huge allocations and keep every count within the SHORT/WORD fields of the descriptors.
constexpr size_t kMaxTypes = 1024;
// Applies separately to the implemented types, the functions and the fields of one type.
constexpr size_t kMaxMembers = 1024;
constexpr size_t kMaxParams = 64;
// The largest depth index, not the number of links: depths 0 to 4 pass, so a chain has at most
// four pointers or arrays plus its element type.
constexpr size_t kMaxTypeDepth = 4;
constexpr uint32_t kFormatVersion = 1;

// The image's GUIDs are stored field by field, little-endian.
GUID ReadGuid(ByteCursor& in)
{
    GUID guid{};
    guid.Data1 = in.U32();
    guid.Data2 = in.U16();
    guid.Data3 = in.U16();
    for (auto& b : guid.Data4) b = in.U8();
    return guid;
}

// A u16 byte count and that many bytes of UTF-8, widened to UTF-16; bytes that are not
// well-formed UTF-8 make the image bad.
std::u16string ReadText(ByteCursor& in)
{
    const size_t count = in.U16();
    const uint8_t* bytes = in.Take(count);
    if (bytes == nullptr) return std::u16string();
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    if (!kivutf::IsWellFormed(text)) {
        in.Fail();
        return std::u16string();
    }
    return kivutf::ToUtf16(text);
}

// True while every read so far found its bytes and every value was in its range.
bool Good(const ByteCursor& in) { return !in.Failed(); }

// Lists what may end a type chain. VT_PTR and VT_SAFEARRAY are absent because they need a further
// link, and VT_EMPTY, which a failed read produces, is refused.
bool IsElementType(VARTYPE vt)
{
    switch (vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH:
    case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_VOID: case VT_HRESULT:
    case VT_USERDEFINED:
        return true;
    default:
        return false;
    }
}

TypeChain ReadTypeChain(ByteCursor& in)
{
    TypeChain chain;
    for (size_t depth = 0; Good(in); ++depth) {
        if (depth > kMaxTypeDepth) {
            in.Fail();
            break;
        }
        TypeLink link;
        link.vt = in.U16();
        if (link.vt == VT_USERDEFINED) link.href = in.U32();
        chain.push_back(link);
        if (link.vt != VT_PTR && link.vt != VT_SAFEARRAY) {
            if (!IsElementType(link.vt)) in.Fail();
            break;
        }
    }
    return chain;
}

// Reads a count and fails the image when it exceeds the limit.
size_t Count(ByteCursor& in, size_t limit)
{
    const size_t count = in.U16();
    if (count > limit) in.Fail();
    return Good(in) ? count : 0;
}

// The vtable view of a dual interface (remainder 1) is not accepted in stored data, even though
// Resolve understands it. The check waits until both tables are read, since a type may refer to
// one that comes later.
bool HrefValid(HREFTYPE href, const Library& lib)
{
    const size_t index = href / 4;
    switch (href % 4) {
    case static_cast<int>(HrefKind::Listed):
        return index < lib.types.size();
    case static_cast<int>(HrefKind::External):
        return index < lib.externals.size();
    default:
        return false;
    }
}

bool ChainValid(const TypeChain& chain, const Library& lib)
{
    for (const TypeLink& link : chain) {
        if (link.vt == VT_USERDEFINED && !HrefValid(link.href, lib)) return false;
    }
    return true;
}

void ReadType(ByteCursor& in, Type& type)
{
    const uint8_t kind = in.U8();
    if (kind != TKIND_RECORD && kind != TKIND_INTERFACE && kind != TKIND_DISPATCH && kind != TKIND_COCLASS) {
        in.Fail();
    }
    type.kind = static_cast<TYPEKIND>(kind);
    type.guid = ReadGuid(in);
    type.flags = in.U16();
    type.major = in.U16();
    type.minor = in.U16();
    type.instanceSize = in.U32();
    type.alignment = in.U16();
    type.vtableBase = in.U16();
    if (type.vtableBase > 1024) in.Fail();
    type.name = ReadText(in);
    type.help = ReadText(in);

    type.impls.resize(Count(in, kMaxMembers));
    for (Impl& impl : type.impls) {
        impl.href = in.U32();
        impl.flags = in.U16();
    }
    type.funcs.resize(Count(in, kMaxMembers));
    for (Func& func : type.funcs) {
        func.memid = in.I32();
        const uint16_t invkind = in.U16();
        if (invkind != INVOKE_FUNC && invkind != INVOKE_PROPERTYGET && invkind != INVOKE_PROPERTYPUT &&
            invkind != INVOKE_PROPERTYPUTREF) {
            in.Fail();
        }
        func.invkind = static_cast<INVOKEKIND>(invkind);
        func.flags = in.U16();
        func.name = ReadText(in);
        func.help = ReadText(in);
        func.result = ReadTypeChain(in);
        func.params.resize(Count(in, kMaxParams));
        for (Param& param : func.params) {
            param.name = ReadText(in);
            param.flags = in.U16();
            param.type = ReadTypeChain(in);
        }
    }
    type.vars.resize(Count(in, kMaxMembers));
    for (Var& var : type.vars) {
        var.memid = in.I32();
        var.offset = in.U32();
        var.name = ReadText(in);
        var.help = ReadText(in);
        var.type = ReadTypeChain(in);
    }
}

// What the image must hold beyond its syntax: hrefs that name a type, a retval parameter
// only in the last place and as a pointer, distinct member ids, fields inside their record.
bool LibraryConsistent(const Library& lib)
{
    for (const Type& type : lib.types) {
        for (const Impl& impl : type.impls) {
            if (!HrefValid(impl.href, lib)) return false;
        }
        // An interface has at most one base, while other kinds may list several types.
        if (type.kind == TKIND_INTERFACE && type.impls.size() > 1) return false;
        for (size_t f = 0; f < type.funcs.size(); ++f) {
            const Func& func = type.funcs[f];
            // MEMBERID_NIL is reserved for the type itself in FindName and GetDocumentation, so no
            // function may use it.
            if (func.memid == MEMBERID_NIL || !ChainValid(func.result, lib)) return false;
            for (size_t g = 0; g < f; ++g) {
                // The id and the invoke kind count together, so the get and put of one property
                // may share an id. The pairwise search is bounded by kMaxMembers, at about 524,000
                // comparisons for a full type.
                if (type.funcs[g].memid == func.memid && type.funcs[g].invkind == func.invkind) return false;
            }
            for (size_t p = 0; p < func.params.size(); ++p) {
                const Param& param = func.params[p];
                if (!ChainValid(param.type, lib)) return false;
                // Two links are the least a pointer to something can have. Of three parameters
                // only index 2 passes the position test, as 2 + 1 equals the count.
                if ((param.flags & PARAMFLAG_FRETVAL) &&
                    (p + 1 != func.params.size() || param.type.size() < 2 || param.type[0].vt != VT_PTR)) {
                    return false;
                }
            }
        }
        for (const Var& var : type.vars) {
            // An instanceSize of 0 therefore allows no fields at all.
            if (!ChainValid(var.type, lib) || var.offset >= type.instanceSize) return false;
        }
    }
    return true;
}

}  // namespace

HRESULT ParseLibrary(const unsigned char* data, size_t size, Library& lib)
{
    if (data == nullptr) return TYPE_E_CANTLOADLIBRARY;
    ByteCursor in(data, size);
    const uint8_t* magic = in.Take(8);
    if (magic == nullptr || std::memcmp(magic, "KIVTLB01", 8) != 0) return TYPE_E_CANTLOADLIBRARY;
    if (in.U32() != kFormatVersion) return TYPE_E_CANTLOADLIBRARY;
    if (in.U32() != size) return TYPE_E_CANTLOADLIBRARY;

    lib.guid = ReadGuid(in);
    lib.major = in.U16();
    lib.minor = in.U16();
    lib.lcid = in.U32();
    const uint16_t syskind = in.U16();
    if (syskind > SYS_WIN64) in.Fail();
    lib.syskind = static_cast<SYSKIND>(syskind);
    lib.flags = in.U16();
    lib.name = ReadText(in);
    lib.help = ReadText(in);

    lib.externals.resize(Count(in, kMaxTypes));
    for (Type& external : lib.externals) {
        external.guid = ReadGuid(in);
        const uint8_t kind = in.U8();
        if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) in.Fail();
        external.kind = static_cast<TYPEKIND>(kind);
        external.vtableBase = in.U16();
        if (external.vtableBase > 1024) in.Fail();
        external.name = ReadText(in);
    }
    lib.types.resize(Count(in, kMaxTypes));
    for (Type& type : lib.types) {
        if (!Good(in)) break;
        ReadType(in, type);
    }
    if (!Good(in) || !in.AtEnd() || !LibraryConsistent(lib)) return TYPE_E_CANTLOADLIBRARY;
    return S_OK;
}

bool NamesEqual(const OLECHAR* a, const std::u16string& b)
{
    auto fold = [](char16_t c) -> char16_t {
        // Folds ASCII and Latin-1 letters without using a locale: 0xE9 becomes 0xC9. 0xF7 is the
        // division sign and would otherwise match the multiplication sign 0xD7.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
        return c;
    };
    size_t i = 0;
    for (; i < b.size(); ++i) {
        // The test for 0 comes first, so a shorter name ends the comparison before anything past
        // its terminator is read.
        if (a[i] == 0 || fold(a[i]) != fold(b[i])) return false;
    }
    // Refuses a longer name that merely begins with b, so a match guarantees equal length, which
    // IsName relies on when it writes into the caller's buffer.
    return a[i] == 0;
}

}  // namespace kivtlb
