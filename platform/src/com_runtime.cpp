// The client side of COM: apartments per thread, ProgID lookups, and in-process servers
// loaded from the registry and kept until CoFreeUnusedLibraries finds them unused.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "opened_key.h"

namespace {

// One per thread. count is the number of CoInitializeEx calls still to be balanced, and kind has
// meaning only while count is above zero.
struct Apartment {
    ULONG count = 0;
    DWORD kind = COINIT_APARTMENTTHREADED;
};
thread_local Apartment t_apartment;

// path is the lookup key, exactly as the registry gives it. In an entry of g_servers module and
// getClassObject are never null; canUnloadNow may be, and such a server stays loaded.
struct LoadedServer {
    std::u16string path;
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

// Held across the calls into a server too, so that no module is unloaded while in use;
// recursive because a server may create objects of other classes while answering.
std::recursive_mutex g_serverMutex;
// Guarded by g_serverMutex. Adding or erasing moves entries, so a pointer to one must not be kept
// across such a change.
std::vector<LoadedServer> g_servers;

// The string value valueName (null: the default) of HKCR\subKey.
LONG ReadClassesString(const std::u16string& subKey, LPCWSTR valueName, std::u16string& text)
{
    OpenedKey key;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key.handle);
    if (status != ERROR_SUCCESS) return status;
    DWORD type = 0;
    DWORD size = 0;
    // The first query has no buffer and only asks for the size; the second fetches the bytes and
    // sets size to what it delivered.
    status = RegQueryValueExW(key.handle, valueName, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    if (status == ERROR_SUCCESS) {
        data.resize(size);
        status = RegQueryValueExW(key.handle, valueName, nullptr, &type, data.data(), &size);
    }
    key.Close();
    if (status != ERROR_SUCCESS) return status;
    // A value that is not text is treated like a missing one. REG_EXPAND_SZ text is returned as
    // stored, with its variables unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
    text.clear();
    // Joins little-endian byte pairs, so 41 00 gives 'A'. Stored text may or may not include its
    // terminator: the loop ends at a zero or at the end of the data, and an odd last byte is
    // ignored.
    for (size_t i = 0; i + 1 < data.size() && i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return ERROR_SUCCESS;
}

HRESULT RegistryFailure(LONG status, HRESULT missing)
{
    // Separates "not registered", for which each caller has its own code, from a registry that
    // cannot be read: ERROR_BADDB, for one, gives REGDB_E_READREGDB.
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED ? missing : REGDB_E_READREGDB;
}

std::u16string BracedText(REFGUID guid)
{
    // A GUID in braces is 38 characters, 39 with the terminator.
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT ClsidOfProgIdKey(const std::u16string& progId, LPCLSID clsid)
{
    std::u16string text;
    const LONG status = ReadClassesString(progId + u"\\CLSID", nullptr, text);
    if (status != ERROR_SUCCESS) return RegistryFailure(status, CO_E_CLASSSTRING);
    // A CLSID value that does not parse gives the same result as a missing one.
    return SUCCEEDED(CLSIDFromString(text.c_str(), clsid)) ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace

EXTERN_C HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    const DWORD kind = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    // A repeated call with the same kind returns S_FALSE but still counts, so it needs its own
    // CoUninitialize. A call refused with RPC_E_CHANGED_MODE does not count and must not be
    // balanced.
    if (t_apartment.count > 0) {
        if (t_apartment.kind != kind) return RPC_E_CHANGED_MODE;
        ++t_apartment.count;
        return S_FALSE;
    }
    t_apartment.kind = kind;
    t_apartment.count = 1;
    return S_OK;
}

EXTERN_C HRESULT CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

EXTERN_C void CoUninitialize(void)
{
    // Surplus calls are ignored, so the unsigned count cannot wrap. Loaded servers stay; only
    // CoFreeUnusedLibraries unloads them.
    if (t_apartment.count > 0) --t_apartment.count;
}

EXTERN_C HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    if (lpszProgID[0] == 0) return CO_E_CLASSSTRING;
    try {
        const std::u16string progId = lpszProgID;
        // A backslash would turn the name into a path to some deeper key; names read from CurVer
        // are held to the same rule below.
        if (progId.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
        // A version-independent ProgID names the current one; follow a few such steps at most,
        // so that a CurVer that names itself ends.
        std::u16string current = progId;
        for (int step = 0; step < 8; ++step) {
            std::u16string next;
            const LONG status = ReadClassesString(current + u"\\CurVer", nullptr, next);
            // Normally the chain ends here because the key has no CurVer: "App.Doc" may lead to
            // "App.Doc.2", which names no further version.
            if (status != ERROR_SUCCESS || next.empty() || next.find(u'\\') != std::u16string::npos) break;
            current = next;
        }
        // If the version reached has no usable CLSID, the name that was asked for is tried with
        // its own.
        if (current != progId && ClsidOfProgIdKey(current, lpclsid) == S_OK) return S_OK;
        return ClsidOfProgIdKey(progId, lpclsid);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    try {
        std::u16string progId;
        const LONG status = ReadClassesString(u"CLSID\\" + BracedText(clsid) + u"\\ProgID", nullptr, progId);
        if (status != ERROR_SUCCESS) return RegistryFailure(status, REGDB_E_CLASSNOTREG);
        if (progId.empty()) return REGDB_E_CLASSNOTREG;
        // Allocated with CoTaskMemAlloc because the caller takes ownership and frees it with
        // CoTaskMemFree.
        LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
        if (copy == nullptr) return E_OUTOFMEMORY;
        std::copy(progId.begin(), progId.end(), copy);
        copy[progId.size()] = 0;
        *lplpszProgID = copy;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    // The calling thread itself must have initialized COM; another thread's apartment does not
    // count.
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    try {
        const std::u16string serverKey = u"CLSID\\" + BracedText(rclsid) + u"\\InprocServer32";
        std::u16string path;
        const LONG status = ReadClassesString(serverKey, nullptr, path);
        if (status != ERROR_SUCCESS) return RegistryFailure(status, REGDB_E_CLASSNOTREG);
        if (path.empty()) return REGDB_E_CLASSNOTREG;
        // The threading model ("Apartment", "Both", "Free", none) needs no action here: with
        // no marshaling every object lives on the thread that created it.
        std::lock_guard<std::recursive_mutex> lock(g_serverMutex);
        LoadedServer* server = nullptr;
        // Paths are compared character by character, so two spellings of one file get separate
        // entries, each with its own LoadLibraryW reference.
        for (LoadedServer& loaded : g_servers)
            if (loaded.path == path) server = &loaded;
        if (server == nullptr) {
            LoadedServer loaded;
            loaded.path = path;
            loaded.module = LoadLibraryW(path.c_str());
            if (loaded.module == nullptr) return CO_E_DLLNOTFOUND;
            loaded.getClassObject =
                reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(loaded.module, "DllGetClassObject"));
            loaded.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(loaded.module, "DllCanUnloadNow"));
            // DllGetClassObject is required, DllCanUnloadNow is not. The module is given back
            // before it enters the table, so a failed load leaves no entry behind.
            if (loaded.getClassObject == nullptr) {
                FreeLibrary(loaded.module);
                return CO_E_ERRORINDLL;
            }
            g_servers.push_back(loaded);
            server = &g_servers.back();
        }
        // The server may call back into this function and make g_servers grow, which moves the
        // entries. server must therefore not be used after this call.
        return server->getClassObject(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // Released whether or not creation succeeded. The factory was needed only for this call, and a
    // created object holds its own reference through *ppv.
    factory->Release();
    return hr;
}

EXTERN_C void CoFreeUnusedLibraries(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_serverMutex);
    for (size_t i = 0; i < g_servers.size();) {
        LoadedServer& server = g_servers[i];
        // S_OK means the server reports no objects or locks in use. Asking and unloading happen
        // under one lock, so CoGetClassObject cannot hand out a class object from the module in
        // between.
        if (server.canUnloadNow != nullptr && server.canUnloadNow() == S_OK) {
            FreeLibrary(server.module);
            // Erasing moves the next entry to index i, so i advances only when an entry is kept;
            // otherwise that entry would be skipped.
            g_servers.erase(g_servers.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}
