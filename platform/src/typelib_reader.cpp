// Reads the bytes of a KIVTLB type library into its description. The bytes are untrusted:
// every count, length, href and nesting depth is checked before it is used.
#include <cstring>

#include "typelib_model.h"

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

// A sticky-error little-endian cursor: a read past the end gives 0 and marks the image bad.
class Cursor {
public:
    Cursor(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    // False after any failed read as well, so one call tests both for errors and for leftover
    // bytes.
    bool AtEnd() const { return m_ok && m_pos == m_size; }
    void Fail() { m_ok = false; }

    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    // Copies the bit pattern instead of converting the value, so 0xFFFFFFFF becomes -1.
    int32_t I32()
    {
        const uint32_t bits = U32();
        int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    GUID Guid()
    {
        GUID guid{};
        guid.Data1 = U32();
        guid.Data2 = U16();
        guid.Data3 = U16();
        // The last eight bytes are taken in stored order; only the three leading fields are
        // little-endian numbers.
        for (auto& b : guid.Data4) b = U8();
        return guid;
    }

    bool Bytes(const unsigned char*& start, size_t count)
    {
        // m_pos never exceeds m_size, so the subtraction cannot wrap, whereas m_pos + count could.
        // At position 8 of 10, a count of 4 is more than the 2 left: the read fails and the
        // position stays put. After a failure even a read of zero bytes is refused.
        if (!m_ok || count > m_size - m_pos) {
            m_ok = false;
            return false;
        }
        start = m_data + m_pos;
        m_pos += count;
        return true;
    }

    // A u16 byte count and that many bytes of UTF-8, widened to UTF-16.
    std::u16string Text()
    {
        const size_t count = U16();
        const unsigned char* bytes = nullptr;
        std::u16string text;
        if (!Bytes(bytes, count)) return text;
        if (!DecodeUtf8(bytes, count, text)) m_ok = false;
        return text;
    }

private:
    uint64_t Take(size_t count)
    {
        const unsigned char* bytes = nullptr;
        if (!Bytes(bytes, count)) return 0;
        uint64_t value = 0;
        // Starts from the last byte, the most significant one: bytes 34 12 give 0x12 first and
        // then 0x1234.
        for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
        return value;
    }

    static bool DecodeUtf8(const unsigned char* s, size_t n, std::u16string& out)
    {
        // UTF-16 never needs more units than UTF-8 needs bytes, so n is enough room.
        out.reserve(n);
        size_t i = 0;
        while (i < n) {
            const unsigned char lead = s[i];
            uint32_t code;
            size_t extra;
            // The gaps between these ranges are deliberate: 0x80 to 0xBF are continuation bytes,
            // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards would pass U+10FFFF.
            if (lead < 0x80) { code = lead; extra = 0; }
            else if (lead >= 0xC2 && lead < 0xE0) { code = lead & 0x1F; extra = 1; }
            else if (lead >= 0xE0 && lead < 0xF0) { code = lead & 0x0F; extra = 2; }
            else if (lead >= 0xF0 && lead < 0xF5) { code = lead & 0x07; extra = 3; }
            else return false;
            // Since i is below n, the right side cannot wrap, and the loop below stays inside the
            // text.
            if (extra > n - i - 1) return false;
            for (size_t k = 1; k <= extra; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) return false;
                code = (code << 6) | (s[i + k] & 0x3F);
            }
            static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms, values past Unicode and lone surrogates. E0 80 80 decodes to
            // 0, below the 0x800 that a three-byte form must reach.
            if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
            if (code >= 0x10000) {
                // Splits the code into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
                // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
                code -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (code >> 10));
                out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            } else {
                out += static_cast<char16_t>(code);
            }
            i += extra + 1;
        }
        return true;
    }

    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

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

// Reads links until one is neither a pointer nor an array. VT_PTR, VT_PTR, VT_USERDEFINED gives
// three links, with an href read only for the last. In an image that stays good, each chain has at
// least one link and ends in an element type.
TypeChain ReadTypeChain(Cursor& in)
{
    TypeChain chain;
    for (size_t depth = 0; in.ok(); ++depth) {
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
size_t Count(Cursor& in, size_t limit)
{
    const size_t count = in.U16();
    if (count > limit) in.Fail();
    // A count of 0 after any failure makes the caller's resize allocate nothing and its loop do
    // nothing.
    return in.ok() ? count : 0;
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

// The order of the reads is the byte format and cannot change on its own. After an error the
// remaining reads give zeros and the counts become 0, so the function runs out quickly without
// checking each step.
void ReadType(Cursor& in, Type& type)
{
    const uint8_t kind = in.U8();
    if (kind != TKIND_RECORD && kind != TKIND_INTERFACE && kind != TKIND_DISPATCH && kind != TKIND_COCLASS) {
        in.Fail();
    }
    type.kind = static_cast<TYPEKIND>(kind);
    type.guid = in.Guid();
    type.flags = in.U16();
    type.major = in.U16();
    type.minor = in.U16();
    type.instanceSize = in.U32();
    type.alignment = in.U16();
    type.vtableBase = in.U16();
    // With at most 1024 functions of its own, an interface stays within 2048 slots.
    if (type.vtableBase > 1024) in.Fail();
    type.name = in.Text();
    type.help = in.Text();

    type.impls.resize(Count(in, kMaxMembers));
    for (Impl& impl : type.impls) {
        impl.href = in.U32();
        impl.flags = in.U16();
    }
    type.funcs.resize(Count(in, kMaxMembers));
    for (Func& func : type.funcs) {
        func.memid = in.I32();
        const uint16_t invkind = in.U16();
        // Exactly one kind is allowed; a combination such as 3, function plus property get, fails.
        if (invkind != INVOKE_FUNC && invkind != INVOKE_PROPERTYGET && invkind != INVOKE_PROPERTYPUT &&
            invkind != INVOKE_PROPERTYPUTREF) {
            in.Fail();
        }
        func.invkind = static_cast<INVOKEKIND>(invkind);
        func.flags = in.U16();
        func.name = in.Text();
        func.help = in.Text();
        func.result = ReadTypeChain(in);
        func.params.resize(Count(in, kMaxParams));
        for (Param& param : func.params) {
            param.name = in.Text();
            param.flags = in.U16();
            param.type = ReadTypeChain(in);
        }
    }
    type.vars.resize(Count(in, kMaxMembers));
    for (Var& var : type.vars) {
        var.memid = in.I32();
        var.offset = in.U32();
        var.name = in.Text();
        var.help = in.Text();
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

// Fills lib as it reads, so after a failure it may hold part of a library and must be thrown away.
HRESULT ParseLibrary(const unsigned char* data, size_t size, Library& lib)
{
    if (data == nullptr) return TYPE_E_CANTLOADLIBRARY;
    Cursor in(data, size);
    const unsigned char* magic = nullptr;
    // The magic has no terminator, and memcmp runs only once Bytes has confirmed that all eight
    // bytes exist.
    if (!in.Bytes(magic, 8) || std::memcmp(magic, "KIVTLB01", 8) != 0) return TYPE_E_CANTLOADLIBRARY;
    if (in.U32() != kFormatVersion) return TYPE_E_CANTLOADLIBRARY;
    // The stored size covers the whole image, header included, so a truncated or padded one is
    // refused before anything is allocated.
    if (in.U32() != size) return TYPE_E_CANTLOADLIBRARY;

    lib.guid = in.Guid();
    lib.major = in.U16();
    lib.minor = in.U16();
    lib.lcid = in.U32();
    const uint16_t syskind = in.U16();
    if (syskind > SYS_WIN64) in.Fail();
    lib.syskind = static_cast<SYSKIND>(syskind);
    lib.flags = in.U16();
    lib.name = in.Text();
    lib.help = in.Text();

    lib.externals.resize(Count(in, kMaxTypes));
    // Only these fields are stored for an external type; the others keep their defaults, with no
    // members.
    for (Type& external : lib.externals) {
        external.guid = in.Guid();
        const uint8_t kind = in.U8();
        if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) in.Fail();
        external.kind = static_cast<TYPEKIND>(kind);
        external.vtableBase = in.U16();
        if (external.vtableBase > 1024) in.Fail();
        external.name = in.Text();
    }
    lib.types.resize(Count(in, kMaxTypes));
    for (Type& type : lib.types) {
        // The vector already has its full length, so the loop must stop by itself once the image
        // is bad.
        if (!in.ok()) break;
        ReadType(in, type);
    }
    // AtEnd gathers every error noted along the way, so the consistency pass sees only a
    // completely read image.
    if (!in.AtEnd() || !LibraryConsistent(lib)) return TYPE_E_CANTLOADLIBRARY;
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
