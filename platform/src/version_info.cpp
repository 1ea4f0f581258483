// Version resources. A version resource is a tree of blocks, each its length in bytes, the
// length of its value, its kind (0 bytes, 1 text), its zero-terminated UTF-16 key, padding to a
// multiple of 4 bytes from the start of the resource, its value, padding again, and its
// children. Every length is checked against the block that holds it before it is used.
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

struct Block {
    size_t start = 0;
    size_t end = 0;  // one past the block's last byte
    size_t keyAt = 0;
    size_t keyLength = 0;  // in characters, without the terminator
    size_t valueAt = 0;
    UINT valueLength = 0;  // as the block gives it: characters for a text, else bytes
    size_t childrenAt = 0;
};

WORD WordAt(const BYTE* base, size_t at)
{
    return static_cast<WORD>(base[at] | (base[at + 1] << 8));
}

size_t Aligned(size_t offset)
{
    return (offset + 3) & ~static_cast<size_t>(3);
}

// The block at offset at, which must lie inside [at, limit); false when it does not fit.
bool ReadBlock(const BYTE* base, size_t at, size_t limit, Block& block)
{
    if (at > limit || limit - at < 6) return false;
    const size_t length = WordAt(base, at);
    if (length < 6 || length > limit - at) return false;
    block.start = at;
    block.end = at + length;
    block.keyAt = at + 6;
    size_t key = block.keyAt;
    for (;;) {
        if (block.end - key < 2) return false;  // no terminator inside the block
        if (WordAt(base, key) == 0) break;
        key += 2;
    }
    block.keyLength = (key - block.keyAt) / 2;
    const WORD valueLength = WordAt(base, at + 2);
    const size_t valueBytes = WordAt(base, at + 4) == 1 ? size_t{valueLength} * 2 : valueLength;
    block.valueAt = std::min(Aligned(key + 2), block.end);
    if (valueBytes > block.end - block.valueAt) return false;
    block.valueLength = valueLength;
    block.childrenAt = std::min(Aligned(block.valueAt + valueBytes), block.end);
    return true;
}

WCHAR Folded(WCHAR c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
}

bool KeyIs(const BYTE* base, const Block& block, const WCHAR* name, size_t nameLength)
{
    if (block.keyLength != nameLength) return false;
    for (size_t i = 0; i < nameLength; ++i) {
        if (Folded(static_cast<WCHAR>(WordAt(base, block.keyAt + 2 * i))) != Folded(name[i])) return false;
    }
    return true;
}

// The version resource of a module file; null with the error set when there is none.
HMODULE LoadVersionResource(LPCWSTR fileName, const BYTE*& bytes, DWORD& size)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE module = LoadLibraryW(fileName);
    if (module == nullptr) {
        // The loader tells a missing file from one it cannot load; the version API says the
        // file was not found in both cases.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    const DWORD resourceSize = found != nullptr ? SizeofResource(module, found) : 0;
    bytes = found != nullptr ? static_cast<const BYTE*>(LockResource(LoadResource(module, found))) : nullptr;
    if (bytes == nullptr || resourceSize < 6 || WordAt(bytes, 0) > resourceSize) {
        FreeLibrary(module);
        SetLastError(found == nullptr ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    size = WordAt(bytes, 0);
    return module;
}

}  // namespace

EXTERN_C DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle != nullptr) *lpdwHandle = 0;
    const BYTE* bytes = nullptr;
    DWORD size = 0;
    HMODULE module = LoadVersionResource(lptstrFilename, bytes, size);
    if (module == nullptr) return 0;
    FreeLibrary(module);
    return size;
}

EXTERN_C BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* bytes = nullptr;
    DWORD size = 0;
    HMODULE module = LoadVersionResource(lptstrFilename, bytes, size);
    if (module == nullptr) return FALSE;
    // A part of the tree would claim more bytes than it holds, so a short buffer gets nothing.
    const bool fits = dwLen >= size;
    if (fits) std::memcpy(lpData, bytes, size);
    FreeLibrary(module);
    if (!fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    if (lplpBuffer != nullptr) *lplpBuffer = nullptr;
    if (puLen != nullptr) *puLen = 0;
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* base = static_cast<const BYTE*>(pBlock);
    Block block;
    // The root block's own length bounds everything below it.
    if (!ReadBlock(base, 0, WordAt(base, 0), block)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const WCHAR* rest = lpSubBlock;
    for (;;) {
        while (*rest == u'\\') ++rest;
        if (*rest == 0) break;
        size_t nameLength = 0;
        while (rest[nameLength] != 0 && rest[nameLength] != u'\\') ++nameLength;
        bool found = false;
        Block child;
        // Each child is at least 6 bytes long, so the walk ends at the block's end.
        for (size_t at = block.childrenAt; at < block.end; at = Aligned(child.end)) {
            if (!ReadBlock(base, at, block.end, child)) break;
            if (KeyIs(base, child, rest, nameLength)) {
                found = true;
                break;
            }
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        block = child;
        rest += nameLength;
    }
    *lplpBuffer = const_cast<BYTE*>(base + block.valueAt);
    if (puLen != nullptr) *puLen = block.valueLength;
    return TRUE;
}
