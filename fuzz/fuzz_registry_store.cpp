// Fuzz target: arbitrary bytes as the registry store file, then read and changed through
// the registry functions.
#include <cstdio>
#include <string>

#include "fuzz_shared.h"

namespace {

std::string g_storePath;

// Walks a key's values and subkeys to a bounded depth.
void Walk(HKEY key, int depth)
{
    // Both limits bound the walk: at most 64 subkeys of a key are visited, and with the roots at
    // depth 0 the deepest key walked is at depth 4.
    for (DWORD i = 0; i < 64; ++i) {
        WCHAR name[256];
        // RegEnumKeyExW takes the buffer size from here and overwrites it with the name's length,
        // so it is set anew on each pass.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (depth < 4) {
            HKEY child = nullptr;
            if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
                Walk(child, depth + 1);
                RegCloseKey(child);
            }
        }
    }
    BYTE data[512];
    DWORD type = 0, size = sizeof data;
    // The null name asks for the key's default value; the result is ignored, so a value too long
    // for 512 bytes does not stop the walk.
    RegQueryValueExW(key, nullptr, nullptr, &type, data, &size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_storePath = UsePrivateRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* out = std::fopen(g_storePath.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) Walk(root, 0);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\KIVFuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        const WCHAR value[] = u"x";
        // The size of a REG_SZ counts the terminator: two characters of two bytes each, so 4.
        RegSetValueExW(key, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\KIVFuzz");
    }
    return 0;
}
