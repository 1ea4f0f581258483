// BSTR: [4 bytes unused][4-byte byte length][characters][two zero bytes]. The pointer handed
// out is 8-byte aligned and points at the first character.
#include <cstring>

#include "oleauto.h"
#include "platform_alloc.h"

namespace {

constexpr size_t kPrefix = 8;
// Keeps prefix, text and terminator together below 2^31: 0x7FFFFFF0 + 8 + 2 is 0x7FFFFFFA.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BSTR AllocateBytes(const void* source, UINT byteLength)
{
    if (byteLength > kMaxBytes) return nullptr;
    auto* block = static_cast<unsigned char*>(kivplatform::Allocate(kPrefix + byteLength + 2));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, 4);
    std::memcpy(block + 4, &byteLength, 4);
    // A null source is not an error: it gives a zero-filled string of the requested length for the
    // caller to fill in.
    if (source != nullptr) {
        std::memcpy(block + kPrefix, source, byteLength);
    } else {
        std::memset(block + kPrefix, 0, byteLength);
    }
    block[kPrefix + byteLength] = 0;
    block[kPrefix + byteLength + 1] = 0;
    return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* BlockOf(BSTR text)
{
    return reinterpret_cast<unsigned char*>(text) - kPrefix;
}

size_t WideLength(const OLECHAR* text)
{
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

EXTERN_C BSTR SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr) return nullptr;
    const size_t length = WideLength(psz);
    // Tested in characters before the doubling, so that length * 2 cannot overflow the UINT.
    if (length > kMaxBytes / 2) return nullptr;
    return AllocateBytes(psz, static_cast<UINT>(length * 2));
}

EXTERN_C BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    if (ui > kMaxBytes / 2) return nullptr;
    return AllocateBytes(strIn, ui * 2);
}

EXTERN_C BSTR SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    // The length is in bytes and nothing is converted, so the content may be binary and the length
    // odd.
    return AllocateBytes(psz, len);
}

EXTERN_C INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (pbstr == nullptr) return FALSE;
    // The new string is built before the old one is freed, so psz may point into *pbstr, and a
    // failed allocation leaves the old string in place.
    BSTR replacement = SysAllocStringLen(psz, len);
    if (replacement == nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = replacement;
    return TRUE;
}

EXTERN_C INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (pbstr == nullptr) return FALSE;
    if (psz == nullptr) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(WideLength(psz)));
}

EXTERN_C void SysFreeString(BSTR bstrString)
{
    if (bstrString != nullptr) kivplatform::Free(BlockOf(bstrString));
}

EXTERN_C UINT SysStringByteLen(BSTR bstr)
{
    if (bstr == nullptr) return 0;
    UINT length;
    // The length comes from the prefix, not from a search for a zero, so embedded zero characters
    // are counted.
    std::memcpy(&length, BlockOf(bstr) + 4, 4);
    return length;
}

EXTERN_C UINT SysStringLen(BSTR pbstr)
{
    // An odd byte length rounds down: 5 bytes count as 2 characters.
    return SysStringByteLen(pbstr) / 2;
}
