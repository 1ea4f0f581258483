// LoadTypeLibEx and the registration of type libraries in the registry.
#include <windows.h>

#include <kiv_platform_ext.h>
#include <kiv_registrar.h>
#include <oleauto_typelib_registration.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "opened_key.h"
#include "utf_conversion.h"

namespace {

// Loads type libraries from plain files or module resources and registers, finds and unregisters
// them in the registry. Loading tells a module by its first bytes, hands the library's bytes to
// KivPlatformLoadTypeLibFromMemory and, with REGKIND_REGISTER, registers the result. Registration
// writes the version key first and the interface keys after it; unregistration reads the
// registered path back to learn which interfaces to remove. Lookup picks version and locale from
// the same keys and loads the path found there. Two process-wide flags hold the per-user choice;
// this one decides where RegisterTypeLib and UnRegisterTypeLib work.
std::atomic<bool> g_perUserTypeLibs{false};
// Set only by KivPlatformSetPerUserRegistration, whereas g_perUserTypeLibs can also be set by
// OaEnablePerUserTLibRegistration, so that one can be true while this is false.
std::atomic<bool> g_perUserMode{false};

// Type libraries are small; a file beyond this is not one.
constexpr size_t kLargestTypeLibFile = 64u << 20;

// The interface marshalers of the Automation runtime.
const char16_t kOleAutomationMarshaler[] = u"{00020424-0000-0000-C000-000000000046}";
// For dispinterfaces with neither the dual nor the OLE Automation flag; interfaces with either get
// kOleAutomationMarshaler.
const char16_t kDispatchMarshaler[] = u"{00020420-0000-0000-C000-000000000046}";

std::u16string Braced(REFGUID guid)
{
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// Lower-case digits without padding: 0x409 gives "409", 10 gives "a". Registering, unregistering
// and lookup all build key names this way, so a change here loses existing registrations.
std::u16string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return kivutf::ToUtf16(text);
}

// Both parts are hexadecimal, so minor version 10 of major 1 is the key "1.a"; ParseVersion reads
// this form back.
std::u16string VersionName(WORD major, WORD minor)
{
    return Hex(major) + u"." + Hex(minor);
}

// Null for a value outside the four kinds, which Register and Unregister answer with E_INVALIDARG
// before touching the registry.
const char16_t* SysKindName(SYSKIND kind)
{
    switch (kind) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN32: return u"win32";
    case SYS_MAC: return u"mac";
    case SYS_WIN64: return u"win64";
    }
    return nullptr;
}

HRESULT FromStatus(LONG status)
{
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

// The key every registration goes below: HKCR, or HKCU\Software\Classes for one user.
class ClassesRoot {
public:
    // The predefined HKEY_CLASSES_ROOT needs no opening; the per-user key is created when missing.
    // A failure is kept in status(), which callers check before they use key().
    explicit ClassesRoot(bool forUser)
    {
        if (!forUser) {
            m_key = HKEY_CLASSES_ROOT;
            return;
        }
        m_status = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &m_key, nullptr);
        m_owned = m_status == ERROR_SUCCESS;
    }
    ~ClassesRoot()
    {
        if (m_owned) RegCloseKey(m_key);
    }
    // A copy would close the same handle a second time.
    ClassesRoot(const ClassesRoot&) = delete;
    ClassesRoot& operator=(const ClassesRoot&) = delete;
    HKEY key() const { return m_key; }
    LONG status() const { return m_status; }

private:
    HKEY m_key = nullptr;
    LONG m_status = ERROR_SUCCESS;
    // True only for a key this object opened itself; the predefined one is not its to close.
    bool m_owned = false;
};

// Creates the key when missing, then sets or replaces the value; a null valueName means the key's
// default value.
LONG SetString(HKEY parent, const std::u16string& subKey, const char16_t* valueName, const std::u16string& text)
{
    OpenedKey key;
    LONG status =
        RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size is in bytes and includes the terminator: five characters take (5 + 1) * 2 = 12.
    return RegSetValueExW(key.handle, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Queries twice, first for the size and then for the bytes. text changes only on success, and a
// value that is no string is reported like a missing one.
LONG GetString(HKEY parent, const std::u16string& subKey, const char16_t* valueName, std::u16string& text)
{
    OpenedKey key;
    LONG status = RegOpenKeyExW(parent, subKey.c_str(), 0, KEY_READ, &key.handle);
    if (status != ERROR_SUCCESS) return status;
    DWORD type = 0, size = 0;
    status = RegQueryValueExW(key.handle, valueName, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (status == ERROR_SUCCESS) status = RegQueryValueExW(key.handle, valueName, nullptr, &type, data.data(), &size);
    key.Close();
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
    text.clear();
    // Units are built from little-endian byte pairs up to the first zero or the end of the data,
    // so a value stored without a terminator is read too and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return ERROR_SUCCESS;
}

// Names are collected before callers act on them, so deleting keys can't disturb the enumeration.
// A key that can't be opened gives an empty list, the same as one without subkeys.
std::vector<std::u16string> SubkeyNames(HKEY parent, const std::u16string& subKey)
{
    std::vector<std::u16string> names;
    OpenedKey key;
    if (RegOpenKeyExW(parent, subKey.c_str(), 0, KEY_READ, &key.handle) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // In: the buffer size; out: the name's length without its terminator. It has to be reset
        // for each call.
        DWORD length = 256;
        if (RegEnumKeyExW(key.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

bool HasSubkeys(HKEY parent, const std::u16string& subKey)
{
    return !SubkeyNames(parent, subKey).empty();
}

// "/lib/a.tlb" gives "/lib", "/a.tlb" keeps its root as "/", and a bare "a.tlb" gives an empty
// string.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    if (slash == std::u16string::npos) return std::u16string();
    return path.substr(0, slash == 0 ? 1 : slash);
}

// Calls visit(iid, name, flags, kind) for each interface of the library that gets an
// Interface key: dual and OLE Automation interfaces and dispinterfaces.
template <typename Visit>
HRESULT ForEachInterface(ITypeLib* library, Visit visit)
{
    // The visitor gets three arguments: the IID, the name, and whether the dual or OLE Automation
    // flag is set. The first failure ends the walk and is returned, except that an entry whose
    // kind can't be read is skipped.
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind = TKIND_MAX;
        if (FAILED(library->GetTypeInfoType(i, &kind))) continue;
        if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
        ITypeInfo* info = nullptr;
        HRESULT hr = library->GetTypeInfo(i, &info);
        if (FAILED(hr)) return hr;
        TYPEATTR* attr = nullptr;
        hr = info->GetTypeAttr(&attr);
        if (FAILED(hr)) {
            info->Release();
            return hr;
        }
        const GUID iid = attr->guid;
        const WORD flags = attr->wTypeFlags;
        info->ReleaseTypeAttr(attr);
        BSTR name = nullptr;
        hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        info->Release();
        if (FAILED(hr)) return hr;
        // The name is freed also when memory runs out for its copy.
        std::u16string nameText;
        try {
            nameText.assign(name != nullptr ? name : u"", name != nullptr ? SysStringLen(name) : 0);
        } catch (...) {
            SysFreeString(name);
            throw;
        }
        SysFreeString(name);
        const bool automation = (flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0;
        // Dispinterfaces pass without either flag; a plain interface needs one of them.
        if (kind == TKIND_INTERFACE && !automation) continue;
        hr = visit(iid, nameText, automation);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Writes the TypeLib keys, then the Interface keys. The library's attributes and texts are read
// before the first write, so a library that can't give them leaves no keys behind; a later failure
// returns at once and keeps what was already written.
HRESULT Register(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir, bool forUser)
{
    if (library == nullptr || fullPath == nullptr) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = library->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    const TLIBATTR lib = *attr;
    library->ReleaseTLibAttr(attr);
    const char16_t* sysKind = SysKindName(lib.syskind);
    if (sysKind == nullptr) return E_INVALIDARG;
    BSTR name = nullptr, doc = nullptr;
    hr = library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // Both texts are freed also when memory runs out for the title's copy.
    std::u16string title;
    try {
        // The documentation string is preferred, then the library's name. SysStringLen gives 0 for
        // a null BSTR, which covers a missing text.
        title = SysStringLen(doc) != 0 ? std::u16string(doc, SysStringLen(doc))
                                       : std::u16string(name != nullptr ? name : u"", SysStringLen(name));
    } catch (...) {
        SysFreeString(name);
        SysFreeString(doc);
        throw;
    }
    SysFreeString(name);
    SysFreeString(doc);

    ClassesRoot root(forUser);
    if (root.status() != ERROR_SUCCESS) return FromStatus(root.status());
    const std::u16string libid = Braced(lib.guid);
    const std::u16string versionKey = u"TypeLib\\" + libid + u"\\" + VersionName(lib.wMajorVerNum, lib.wMinorVerNum);
    const std::u16string path(fullPath);
    // Without a help folder the library's own folder is registered: "/opt/x/a.tlb" gives "/opt/x".
    const std::u16string help = helpDir != nullptr ? std::u16string(helpDir) : FolderOf(path);
    // Version 1.0 with lcid 0 for win64 puts the title in the key 1.0 and the path in 1.0\0\win64
    // below it. Each later write runs only while status is good, so the first error is the one
    // returned.
    LONG status = SetString(root.key(), versionKey, nullptr, title);
    if (status == ERROR_SUCCESS)
        status = SetString(root.key(), versionKey + u"\\" + Hex(lib.lcid) + u"\\" + sysKind, nullptr, path);
    if (status == ERROR_SUCCESS)
        status = SetString(root.key(), versionKey + u"\\FLAGS", nullptr,
                           kivutf::ToUtf16(std::to_string(static_cast<unsigned>(lib.wLibFlags))));
    if (status == ERROR_SUCCESS) status = SetString(root.key(), versionKey + u"\\HELPDIR", nullptr, help);
    if (status != ERROR_SUCCESS) return FromStatus(status);

    const std::u16string version = VersionName(lib.wMajorVerNum, lib.wMinorVerNum);
    return ForEachInterface(library, [&](const GUID& iid, const std::u16string& interfaceName, bool automation) {
        const std::u16string key = u"Interface\\" + Braced(iid);
        const std::u16string marshaler = automation ? kOleAutomationMarshaler : kDispatchMarshaler;
        LONG s = SetString(root.key(), key, nullptr, interfaceName);
        if (s == ERROR_SUCCESS) s = SetString(root.key(), key + u"\\ProxyStubClsid", nullptr, marshaler);
        if (s == ERROR_SUCCESS) s = SetString(root.key(), key + u"\\ProxyStubClsid32", nullptr, marshaler);
        // Names the owning library; Unregister compares this value before it deletes the
        // interface.
        if (s == ERROR_SUCCESS) s = SetString(root.key(), key + u"\\TypeLib", nullptr, libid);
        if (s == ERROR_SUCCESS) s = SetString(root.key(), key + u"\\TypeLib", u"Version", version);
        return FromStatus(s);
    });
}

// Removes one version, locale and platform: interfaces first, then the path, then parents that
// have become empty. If deleting an interface fails, the path is still registered, so a later call
// can find the library again.
HRESULT Unregister(REFGUID libID, WORD major, WORD minor, LCID lcid, SYSKIND syskind, bool forUser)
{
    const char16_t* sysKind = SysKindName(syskind);
    if (sysKind == nullptr) return E_INVALIDARG;
    ClassesRoot root(forUser);
    if (root.status() != ERROR_SUCCESS) return FromStatus(root.status());
    const std::u16string libid = Braced(libID);
    const std::u16string libKey = u"TypeLib\\" + libid;
    const std::u16string versionKey = libKey + u"\\" + VersionName(major, minor);
    const std::u16string localeKey = versionKey + u"\\" + Hex(lcid);
    std::u16string path;
    // The path also proves that this combination is registered; without it nothing is deleted.
    const LONG found = GetString(root.key(), localeKey + u"\\" + sysKind, nullptr, path);
    if (found != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;

    // The interfaces of the library, as far as the registered file still tells them; an
    // Interface key that another library has taken over stays.
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads without registering. If the file can't be loaded any more, its interface
    // keys stay and the TypeLib keys are still removed.
    if (SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) {
        // The library is released however the walk ends, memory running out in it too.
        struct Loaded {
            ITypeLib* library;
            ~Loaded() { library->Release(); }
        } loaded{library};
        const HRESULT hr = ForEachInterface(library, [&](const GUID& iid, const std::u16string&, bool) {
            const std::u16string key = u"Interface\\" + Braced(iid);
            std::u16string owner;
            if (GetString(root.key(), key + u"\\TypeLib", nullptr, owner) != ERROR_SUCCESS) return S_OK;
            GUID ownerGuid;
            // Compared as GUIDs, so the letter case of the stored text doesn't matter. S_OK skips
            // this interface and keeps the walk going.
            if (FAILED(CLSIDFromString(owner.c_str(), &ownerGuid)) || ownerGuid != libID) return S_OK;
            const LONG s = RegDeleteTreeW(root.key(), key.c_str());
            return s == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(s);
        });
        if (FAILED(hr)) return hr;
    }

    LONG status = RegDeleteTreeW(root.key(), (localeKey + u"\\" + sysKind).c_str());
    // RegDeleteKeyW refuses a key with subkeys, and another platform may remain: removing win64
    // beside win32 keeps the locale key.
    if (status == ERROR_SUCCESS && !HasSubkeys(root.key(), localeKey))
        status = RegDeleteKeyW(root.key(), localeKey.c_str());
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // The version key goes once only FLAGS and HELPDIR remain in it.
    bool otherLocale = false;
    for (const std::u16string& name : SubkeyNames(root.key(), versionKey)) {
        const std::u16string folded = name;
        bool isFlags = folded.size() == 5, isHelp = folded.size() == 7;
        const char16_t* flagsName = u"FLAGS";
        const char16_t* helpName = u"HELPDIR";
        for (size_t i = 0; i < folded.size(); ++i) {
            const char16_t c = (folded[i] >= u'a' && folded[i] <= u'z') ? static_cast<char16_t>(folded[i] - 32) : folded[i];
            // A name of another length starts with its flag false, so i never passes the end of
            // the constant. Upper-casing a to z lets "HelpDir" match HELPDIR.
            if (isFlags && c != flagsName[i]) isFlags = false;
            if (isHelp && c != helpName[i]) isHelp = false;
        }
        if (!isFlags && !isHelp) otherLocale = true;
    }
    if (!otherLocale) status = RegDeleteTreeW(root.key(), versionKey.c_str());
    // While another version, or another locale of this one, remains, the library key has subkeys
    // and stays.
    if (status == ERROR_SUCCESS && !HasSubkeys(root.key(), libKey)) status = RegDeleteKeyW(root.key(), libKey.c_str());
    return FromStatus(status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status);
}

// Parses "<hex>.<hex>" into a version.
bool ParseVersion(const std::u16string& text, unsigned& major, unsigned& minor)
{
    const size_t dot = text.find(u'.');
    if (dot == std::u16string::npos || dot == 0 || dot + 1 >= text.size()) return false;
    unsigned* parts[] = {&major, &minor};
    const std::u16string pieces[] = {text.substr(0, dot), text.substr(dot + 1)};
    for (int p = 0; p < 2; ++p) {
        // Four hex digits keep each part within 0xFFFF, the range of a WORD.
        if (pieces[p].size() > 4) return false;
        unsigned value = 0;
        // For "1.1f" the minor part goes 1, then 1 * 16 + 15 = 31. A second dot is refused here as
        // a non-digit. major may already be set when the minor part fails, so the outputs count
        // only on true.
        for (char16_t c : pieces[p]) {
            int digit = -1;
            if (c >= u'0' && c <= u'9') digit = c - u'0';
            else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        *parts[p] = value;
    }
    return true;
}

HRESULT LoadFromBytes(const void* data, size_t size, ITypeLib** library)
{
    return KivPlatformLoadTypeLibFromMemory(data, size, library);
}

// Loads the module just long enough to read its TYPELIB resource; a failure is reported as
// TYPE_E_CANTLOADLIBRARY, whatever its cause.
HRESULT LoadFromModule(const std::string& file, WORD resource, ITypeLib** library)
{
    HMODULE module = LoadLibraryA(file.c_str());
    if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), u"TYPELIB");
    if (found != nullptr) {
        const void* bytes = LockResource(LoadResource(module, found));
        if (bytes != nullptr) hr = LoadFromBytes(bytes, SizeofResource(module, found), library);
    }
    // Comes after the load because bytes points into the module's image.
    FreeLibrary(module);
    return FAILED(hr) ? TYPE_E_CANTLOADLIBRARY : hr;
}

// Decides by content, not by extension: an ELF file is a module whose resource is loaded, other
// bytes are taken as a type library. The size limit applies while reading, so it holds for modules
// too.
HRESULT LoadFromFile(const std::string& file, WORD resource, bool resourceGiven, ITypeLib** library)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TYPE_E_CANTLOADLIBRARY;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    bool good = true;
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            good = false;
            break;
        }
        if (got == 0) break;
        // Checked before the append, so a file of exactly 64 MiB still passes and bytes never
        // holds more.
        if (bytes.size() + static_cast<size_t>(got) > kLargestTypeLibFile) {
            good = false;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    if (!good) return TYPE_E_CANTLOADLIBRARY;
    static const unsigned char kElf[] = {0x7F, 'E', 'L', 'F'};
    // The size test comes first because std::equal would read past the end of a shorter file.
    if (bytes.size() >= 4 && std::equal(kElf, kElf + 4, bytes.begin())) return LoadFromModule(file, resource, library);
    // A resource number can only refer to a module.
    if (resourceGiven) return TYPE_E_CANTLOADLIBRARY;
    const HRESULT hr = LoadFromBytes(bytes.data(), bytes.size(), library);
    return FAILED(hr) ? TYPE_E_CANTLOADLIBRARY : hr;
}

}  // namespace

EXTERN_C void OaEnablePerUserTLibRegistration(void)
{
    g_perUserTypeLibs = true;
}

// Points HKEY_CLASSES_ROOT at the user's classes, so code that writes there directly follows too;
// OaEnablePerUserTLibRegistration alone sets just its flag. The flags are set only once the
// redirection has succeeded.
EXTERN_C HRESULT KivPlatformSetPerUserRegistration(BOOL perUser)
{
    if (!perUser) {
        // A null key ends the redirection. Switching off also clears a flag set through
        // OaEnablePerUserTLibRegistration.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        g_perUserTypeLibs = false;
        g_perUserMode = false;
        return S_OK;
    }
    HKEY classes = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &classes, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
        RegCloseKey(classes);
    }
    if (status != ERROR_SUCCESS) return FromStatus(status);
    OaEnablePerUserTLibRegistration();
    g_perUserMode = true;
    return S_OK;
}

EXTERN_C BOOL KivPlatformIsPerUserRegistration(void)
{
    return g_perUserMode ? TRUE : FALSE;
}

// Splits a resource number off the name, loads, and registers when asked. If registration fails or
// memory runs out, the loaded library is released and the output is null again.
EXTERN_C HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    if (pptlib == nullptr) return E_INVALIDARG;
    *pptlib = nullptr;
    if (szFile == nullptr || szFile[0] == 0) return E_INVALIDARG;
    try {
        std::optional<std::string> name = kivutf::FileNameToUtf8(szFile);
        if (!name) return TYPE_E_CANTLOADLIBRARY;
        std::string file = std::move(*name);
        WORD resource = 1;
        bool resourceGiven = false;
        // "name\n" asks for resource n of a module, when no file of the whole name exists.
        const size_t backslash = file.find_last_of('\\');
        // One to five characters may follow the backslash, enough for a 16-bit number. For
        // "/a.so\2" the backslash is at 5 and the size is 7: 5 + 1 < 7 and 5 + 6 >= 7.
        if (backslash != std::string::npos && backslash + 1 < file.size() && backslash + 6 >= file.size() &&
            ::access(file.c_str(), F_OK) != 0) {
            unsigned number = 0;
            bool digits = true;
            for (size_t i = backslash + 1; i < file.size(); ++i) {
                if (file[i] < '0' || file[i] > '9') digits = false;
                else number = number * 10 + static_cast<unsigned>(file[i] - '0');
            }
            // With 0 or a number above 65535 the name stays whole and is opened as it is.
            if (digits && number > 0 && number <= 0xFFFF) {
                resource = static_cast<WORD>(number);
                resourceGiven = true;
                file.erase(backslash);
            }
        }
        HRESULT hr = LoadFromFile(file, resource, resourceGiven, pptlib);
        // REGKIND_DEFAULT returns here as well; only REGKIND_REGISTER writes to the registry.
        if (FAILED(hr) || regkind != REGKIND_REGISTER) return hr;
        // The registered path must not depend on the current folder. If it can't be resolved, the
        // name that was loaded is registered.
        char* full = ::realpath(file.c_str(), nullptr);
        const std::u16string fullPath = kivutf::FileNameToUtf16(full != nullptr ? full : file);
        std::free(full);
        hr = RegisterTypeLib(*pptlib, fullPath.c_str(), nullptr);
        if (FAILED(hr)) {
            (*pptlib)->Release();
            *pptlib = nullptr;
        }
        return hr;
    } catch (const std::bad_alloc&) {
        if (*pptlib != nullptr) (*pptlib)->Release();
        *pptlib = nullptr;
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib)
{
    return LoadTypeLibEx(szFile, REGKIND_NONE, pptlib);
}

// The entry points turn std::bad_alloc into E_OUTOFMEMORY, so it doesn't reach C callers. The hive
// follows g_perUserTypeLibs at the time of the call.
EXTERN_C HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    try {
        return Register(ptlib, szFullPath, szHelpDir, g_perUserTypeLibs);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir)
{
    try {
        return Register(ptlib, szFullPath, szHelpDir, true);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Follows the same flag as RegisterTypeLib, so a library registered before the flag changed is
// looked for in the other place.
EXTERN_C HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    try {
        return Unregister(libID, wVerMajor, wVerMinor, lcid, syskind, g_perUserTypeLibs);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid,
                                          SYSKIND syskind)
{
    try {
        return Unregister(libID, wMajorVerNum, wMinorVerNum, lcid, syskind, true);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, LPBSTR lpbstrPathName)
{
    if (lpbstrPathName == nullptr) return E_INVALIDARG;
    *lpbstrPathName = nullptr;
    try {
        const std::u16string libKey = u"TypeLib\\" + Braced(guid);
        std::u16string best;
        unsigned bestMinor = 0;
        for (const std::u16string& name : SubkeyNames(HKEY_CLASSES_ROOT, libKey)) {
            unsigned major = 0, minor = 0;
            if (!ParseVersion(name, major, minor) || major != wMaj || minor < wMin) continue;
            // The empty test lets in a first match with minor 0, which minor > bestMinor alone
            // would pass over.
            if (best.empty() || minor > bestMinor) {
                best = name;
                bestMinor = minor;
            }
        }
        if (best.empty()) return TYPE_E_LIBNOTREGISTERED;
        // The exact locale, its primary language, then the neutral one: 0x409 tries 409, 9 and 0.
        const LCID candidates[] = {lcid, static_cast<LCID>(lcid & 0x3FF), 0};
        for (LCID candidate : candidates) {
            // win64 comes first within a locale, but an exact locale with win32 still beats a
            // neutral one with win64.
            for (const char16_t* sysKind : {u"win64", u"win32"}) {
                std::u16string path;
                if (GetString(HKEY_CLASSES_ROOT, libKey + u"\\" + best + u"\\" + Hex(candidate) + u"\\" + sysKind,
                              nullptr, path) != ERROR_SUCCESS)
                    continue;
                *lpbstrPathName = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
                return *lpbstrPathName != nullptr ? S_OK : E_OUTOFMEMORY;
            }
        }
        // The chosen version has no path for these locales; lower minor versions aren't tried.
        return TYPE_E_LIBNOTREGISTERED;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (pptlib == nullptr) return E_INVALIDARG;
    *pptlib = nullptr;
    BSTR path = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
    if (FAILED(hr)) return hr;
    hr = LoadTypeLibEx(path, REGKIND_NONE, pptlib);
    SysFreeString(path);
    return hr;
}
