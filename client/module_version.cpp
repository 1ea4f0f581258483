/*
 * Gives a module's product version as text. ModuleVersion loads the version resource of a file,
 * and ResourceVersion looks in it for the version string first and the fixed numeric block second.
 * On failure both return an empty string and set reason, which stays untouched on success.
 */
#include "module_version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace kivclient {
namespace {

// A version text is digits and dots; anything outside ASCII is shown as '?'.
std::string AsciiText(const WCHAR* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

}  // namespace

std::string ModuleVersion(const std::u16string& modulePath, std::string& reason)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(modulePath.c_str(), &handle);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetFileVersionInfoW(modulePath.c_str(), handle, size, info.data())) {
        reason = GetLastError() == ERROR_FILE_NOT_FOUND ? "the module does not load" : "the module has no version resource";
        return std::string();
    }
    return ResourceVersion(info.data(), reason);
}

std::string ResourceVersion(const void* resource, std::string& reason)
{
    const BYTE* info = static_cast<const BYTE*>(resource);
    void* value = nullptr;
    UINT length = 0;
    // Four bytes are one pair of WORDs, language and code page; only the first pair listed is
    // used.
    if (VerQueryValueW(info, u"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
        const WORD* translation = static_cast<const WORD*>(value);
        char table[16];
        // The pair 0x0409, 0x04B0 gives "040904B0", the name of the string table in the path built
        // next.
        std::snprintf(table, sizeof table, "%04X%04X", translation[0], translation[1]);
        std::u16string path = u"\\StringFileInfo\\";
        for (const char* c = table; *c != 0; ++c) path += static_cast<char16_t>(*c);
        path += u"\\ProductVersion";
        // The length counts the terminator, so an empty string has length 1 and falls through to
        // the fixed block.
        if (VerQueryValueW(info, path.c_str(), &value, &length) && length > 1) {
            return AsciiText(static_cast<const WCHAR*>(value), length);
        }
    }
    if (VerQueryValueW(info, u"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        if (fixed->dwSignature == static_cast<DWORD>(VS_FFI_SIGNATURE)) {
            return std::to_string(fixed->dwProductVersionMS >> 16) + "." + std::to_string(fixed->dwProductVersionMS & 0xFFFF) +
                   "." + std::to_string(fixed->dwProductVersionLS >> 16) + "." +
                   std::to_string(fixed->dwProductVersionLS & 0xFFFF);
        }
    }
    reason = "the module's version resource gives no version";
    return std::string();
}

}  // namespace kivclient
