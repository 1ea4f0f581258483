// The standard interface identifiers, GUID text forms and the COM task allocator.
#include <cstring>

#include "objbase.h"
#include "platform_alloc.h"

// Turns GUIDs into braced text and back, and hands out task memory. Formatting writes 38
// characters and a terminator into the caller's buffer or, in StringFromCLSID, into a block from
// CoTaskMemAlloc that the caller releases with CoTaskMemFree. Parsing goes through one strict
// reader that leaves its output alone until the whole text has passed; CLSIDFromString can go on
// to try the text as a ProgID.
EXTERN_C const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
EXTERN_C const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
EXTERN_C const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

const char kHex[] = "0123456789ABCDEF";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
void FormatGuid(REFGUID g, OLECHAR* out)
{
    int n = 0;
    // Writes the highest digit first and pads with zeros: 0x1A with 4 digits shifts by 12, 8, 4
    // and 0 and gives "001A".
    auto put = [&](uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) out[n++] = static_cast<OLECHAR>(kHex[(value >> (4 * i)) & 0xF]);
    };
    out[n++] = '{';
    put(g.Data1, 8);
    out[n++] = '-';
    put(g.Data2, 4);
    out[n++] = '-';
    put(g.Data3, 4);
    out[n++] = '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out[n++] = '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    out[n++] = '}';
    out[n] = 0;
}

int HexValue(OLECHAR c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseGuid(LPCOLESTR text, GUID* out)
{
    if (text == nullptr) return false;
    size_t length = 0;
    while (text[length] != 0) ++length;
    if (length != 38 || text[0] != '{' || text[37] != '}') return false;
    static const int kDashes[] = {9, 14, 19, 24};
    for (int d : kDashes) {
        if (text[d] != '-') return false;
    }
    uint8_t bytes[16];
    int b = 0;
    // Takes digits in pairs and skips a dash where a pair would begin. A dash in any further place
    // either splits a pair, which fails here, or leaves fewer than 16 bytes, which the count after
    // the loop catches.
    for (size_t i = 1; i < 37 && b < 16;) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[b++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    if (b != 16) return false;
    // The text has the most significant byte first, so shifts build the numbers whatever the
    // host's byte order: "00020400" gives bytes 00 02 04 00 and Data1 0x00020400. Data4 is a byte
    // array and is copied as it stands.
    out->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    out->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    out->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return true;
}

}  // namespace

EXTERN_C int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // Room for the terminator is required and counted in the result; 0 means nothing was written.
    if (lpsz == nullptr || cchMax < 39) return 0;
    FormatGuid(rguid, lpsz);
    return 39;
}

EXTERN_C HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (lpiid == nullptr) return E_INVALIDARG;
    if (lpsz == nullptr) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    return ParseGuid(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}

EXTERN_C LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    return kivplatform::Allocate(cb);
}

EXTERN_C LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    return kivplatform::Reallocate(pv, cb);
}

EXTERN_C void CoTaskMemFree(LPVOID pv)
{
    kivplatform::Free(pv);
}

EXTERN_C HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    if (lplpsz == nullptr) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (*lplpsz == nullptr) return E_OUTOFMEMORY;
    FormatGuid(rclsid, *lplpsz);
    return S_OK;
}

EXTERN_C HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz)
{
    return StringFromCLSID(rclsid, lplpsz);
}

// The COM runtime resolves a ProgID when it is present in the layer.
EXTERN_C HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) __attribute__((weak));

EXTERN_C HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (pclsid == nullptr) return E_INVALIDARG;
    if (lpsz == nullptr) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    if (ParseGuid(lpsz, pclsid)) return S_OK;
    // The weak symbol is null when nothing defines it, so it is tested before the call. Text that
    // begins with a brace is a malformed GUID, not a ProgID.
    if (lpsz[0] != '{' && CLSIDFromProgID != nullptr) {
        HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
        if (SUCCEEDED(hr)) return hr;
    }
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}
