// Modules and their resources. A module's resources are the table it exports under
// KIV_RESOURCE_TABLE_SYMBOL; the table is looked up in that very module, never in one it
// depends on.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <windows.h>

#include <libloaderapi.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <unistd.h>

#include "utf_conversion.h"

namespace {

// Serves the module and resource calls of the Windows API on top of the dynamic loader, with
// dlopen handles serving as HMODULEs and null standing for the running program. A resource search
// goes from FindResourceW or FindResourceExW through TableOf to the module's table and returns the
// address of the matching entry as the HRSRC. LoadResource and SizeofResource then read that
// entry, and LoadStringW runs the whole chain itself before walking a string block. Entries and
// data are handed out in place, so they last no longer than the module stays loaded.
void* HandleOf(HMODULE module)
{
    if (module != nullptr) return module;
    static void* const program = ::dlopen(nullptr, RTLD_LAZY);
    return program;
}

const KivResourceTable* TableOf(HMODULE module)
{
    void* handle = HandleOf(module);
    if (handle == nullptr) return nullptr;
    // dlsym also searches the libraries that the handle's module depends on, so a hit alone does
    // not show whose table it is. The link map of the handle is therefore compared with the link
    // map of the object that contains the symbol's address.
    void* symbol = ::dlsym(handle, KIV_RESOURCE_TABLE_SYMBOL);
    if (symbol == nullptr) return nullptr;
    struct link_map* own = nullptr;
    struct link_map* holder = nullptr;
    Dl_info info;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0) return nullptr;
    if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0) return nullptr;
    if (own != holder) return nullptr;  // found in a library the module uses, not in the module
    return static_cast<const KivResourceTable*>(symbol);
}

// Folds ASCII letters alone, for example 'a' (97) to 'A' (65); any other character must match
// exactly.
WCHAR Fold(WCHAR c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
}

// Whether a resource's type or name (text, or number when text is null) matches a request.
bool Matches(const WCHAR* text, WORD id, LPCWSTR wanted)
{
    // A request whose pointer value fits in 16 bits is a number, not an address, and must not be
    // dereferenced. It matches only entries that have no text.
    if (IS_INTRESOURCE(wanted)) return text == nullptr && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
    if (wanted[0] == u'#') {
        unsigned long number = 0;
        size_t i = 1;
        // The loop stops once the number passes 0xFFFF, so a long run of digits cannot overflow.
        // "#12" asks for number 12, while "#", "#12x" and "#70000" match nothing.
        for (; wanted[i] >= u'0' && wanted[i] <= u'9' && number <= 0xFFFF; ++i) number = number * 10 + (wanted[i] - u'0');
        if (i == 1 || wanted[i] != 0 || number > 0xFFFF) return false;
        return text == nullptr && id == number;
    }
    if (text == nullptr) return false;
    size_t i = 0;
    for (; text[i] != 0 && wanted[i] != 0; ++i)
        if (Fold(text[i]) != Fold(wanted[i])) return false;
    // Both texts must end together, otherwise "AB" would match "ABC".
    return text[i] == 0 && wanted[i] == 0;
}

// Returns the length without the terminator when the path fits. Otherwise the buffer gets a
// terminated prefix and the result equals size: a path of 10 characters with size 5 gives 4
// characters, a null and the result 5. A path of exactly size characters counts as too long,
// because the terminator needs a place.
DWORD CopyPath(const std::string& path, LPWSTR buffer, DWORD size)
{
    const std::u16string wide = kivutf::FileNameToUtf16(path);
    if (size == 0 || buffer == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() >= size) {
        std::copy(wide.begin(), wide.begin() + (size - 1), buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

std::string ProgramPath()
{
    char path[PATH_MAX + 1];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which GetModuleFileNameW reports as file not found.
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

EXTERN_C HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::optional<std::string> name = kivutf::FileNameToUtf8(lpLibFileName);
    if (!name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryA(name->c_str());
}

EXTERN_C HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols out of the lookups of libraries loaded afterwards.
    void* handle = ::dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(handle);
}

EXTERN_C BOOL FreeLibrary(HMODULE hLibModule)
{
    if (hLibModule == nullptr || ::dlclose(hLibModule) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    void* handle = HandleOf(hModule);
    void* address = handle != nullptr && lpProcName != nullptr ? ::dlsym(handle, lpProcName) : nullptr;
    if (address == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

EXTERN_C DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (hModule == nullptr) {
        path = ProgramPath();
    } else {
        struct link_map* map = nullptr;
        if (::dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // The loader gives the main program an empty name in its link map, so its path has to come
        // from ProgramPath, as for a null handle.
        if (map->l_name == nullptr || map->l_name[0] == 0) {
            path = ProgramPath();
        } else {
            // Freed also when the copy below runs out of memory.
            const std::unique_ptr<char, void (*)(void*)> full(::realpath(map->l_name, nullptr), std::free);
            // When the path cannot be resolved, the name recorded by the loader is returned as it
            // is.
            path = full != nullptr ? full.get() : map->l_name;
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return CopyPath(path, lpFilename, nSize);
}

EXTERN_C BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    void* handle = nullptr;
    // With this flag lpModuleName is not text but an address inside the wanted module.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info;
        struct link_map* map = nullptr;
        if (::dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        // Reopening by name turns the link map into a counted handle. RTLD_NOLOAD makes dlopen
        // succeed only for a module that is already loaded, so a query never loads one.
        handle = (map->l_name == nullptr || map->l_name[0] == 0) ? ::dlopen(nullptr, RTLD_LAZY)
                                                                 : ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    } else if (lpModuleName == nullptr) {
        handle = ::dlopen(nullptr, RTLD_LAZY);
    } else {
        const std::optional<std::string> name = kivutf::FileNameToUtf8(lpModuleName);
        handle = name ? ::dlopen(name->c_str(), RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    }
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The handle stays valid while the module stays loaded; without the flag the caller
    // holds a reference of its own, to be given back by FreeLibrary.
    if (dwFlags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)) ::dlclose(handle);
    *phModule = static_cast<HMODULE>(handle);
    return TRUE;
}

// An entry in the requested language wins at once; failing that, the first entry in table order
// with the right type and name is returned, whatever its language.
EXTERN_C HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage)
{
    if (lpType == nullptr || lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const KivResourceTable* table = TableOf(hModule);
    if (table == nullptr || table->entries == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const KivResourceEntry* any = nullptr;
    bool typeSeen = false;
    for (DWORD i = 0; i < table->count; ++i) {
        const KivResourceEntry& entry = table->entries[i];
        if (!Matches(entry.typeName, entry.typeId, lpType)) continue;
        typeSeen = true;
        if (!Matches(entry.name, entry.nameId, lpName)) continue;
        if (entry.language == wLanguage) return reinterpret_cast<HRSRC>(const_cast<KivResourceEntry*>(&entry));
        if (any == nullptr) any = &entry;
    }
    // The error tells a missing type from a type that exists without the requested name.
    if (any == nullptr) SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return reinterpret_cast<HRSRC>(const_cast<KivResourceEntry*>(any));
}

EXTERN_C HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    // The type and name change places here: this call takes the name first, FindResourceExW the
    // type.
    return FindResourceExW(hModule, lpType, lpName, 0);
}

EXTERN_C HGLOBAL LoadResource(HMODULE, HRSRC hResInfo)
{
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(reinterpret_cast<const KivResourceEntry*>(hResInfo)->data);
}

EXTERN_C LPVOID LockResource(HGLOBAL hResData)
{
    return hResData;
}

EXTERN_C DWORD SizeofResource(HMODULE, HRSRC hResInfo)
{
    return hResInfo == nullptr ? 0 : reinterpret_cast<const KivResourceEntry*>(hResInfo)->size;
}

EXTERN_C BOOL FreeResource(HGLOBAL)
{
    // LoadResource allocates nothing, so there is nothing to free; FALSE is this call's success
    // value in the Windows API.
    return FALSE;
}

EXTERN_C int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (lpBuffer == nullptr) return 0;
    // Clearing the buffer first leaves an empty string behind on the failure paths below.
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    // Strings come in blocks of sixteen; block n + 1 holds ids 16n to 16n + 15, each as a
    // 16-bit length followed by that many characters.
    const UINT block = uID / 16 + 1;
    // Block numbers must fit in 16 bits to pass as a numeric name. Id 37, for example, lies in
    // block 3 at index 5, so five strings are skipped before it.
    if (block > 0xFFFF) return 0;
    HRSRC found = FindResourceW(hInstance, MAKEINTRESOURCEW(block), RT_STRING);
    if (found == nullptr) return 0;
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, found)));
    const size_t size = SizeofResource(hInstance, found);
    if (data == nullptr) return 0;
    size_t at = 0;
    for (UINT index = 0; index < 16; ++index) {
        // Both the length field and the text it announces are checked against the resource's size
        // before they are read, so a truncated block gives 0.
        if (at > size || size - at < 2) return 0;
        const size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > (size - at) / 2) return 0;
        if (index == uID % 16) {
            if (length == 0) return 0;
            const WCHAR* text = reinterpret_cast<const WCHAR*>(data + at);
            // A size of 0 asks for the text in place: lpBuffer then receives a pointer, and the
            // caller must use the returned length, as the text has no terminator of its own.
            if (cchBufferMax == 0) {
                *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
                return static_cast<int>(length);
            }
            if (cchBufferMax < 0) return 0;
            // One place is kept for the terminator: a text of 10 characters and a buffer of 4 copy
            // 3.
            const size_t copied = length < static_cast<size_t>(cchBufferMax) ? length : static_cast<size_t>(cchBufferMax) - 1;
            for (size_t i = 0; i < copied; ++i) lpBuffer[i] = static_cast<WCHAR>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8));
            lpBuffer[copied] = 0;
            return static_cast<int>(copied);
        }
        at += 2 * length;
    }
    return 0;
}
