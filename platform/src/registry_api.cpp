// The registry functions over the store. A handle names a view (the machine hive, the user
// hive, or the merged classes view) and a path; every call reads the store afresh, so
// handles see what other processes wrote.
#include <windows.h>

#include <kiv_platform_ext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "registry_store.h"

using kivreg::FindKey;
using kivreg::FoldName;
using kivreg::Hive;
using kivreg::Key;
using kivreg::Store;

namespace {

// Machine and User each stand for one physical hive; Classes has no storage of its own and is
// computed from the Software\Classes keys of both hives.
enum class View { Machine, User, Classes };

// A key by view and by path relative to that view, so CLSID under the classes root is just
// {CLSID}. It holds names and no pointers into a Store, which is why it stays usable while each
// call loads a new Store.
struct Location {
    View view = View::Machine;
    std::vector<std::u16string> path;
};

struct OpenKey {
    Location location;
};

// Guards the handle table and the override arrays together. It is not recursive, so code that
// holds it must not call Resolve or NewHandle.
std::mutex g_handleMutex;
// Owns the open keys: NewHandle adds them and RegCloseKey frees them. The address of an entry is
// the HKEY the caller gets.
std::set<OpenKey*> g_openKeys;
// Predefined roots mapped elsewhere by RegOverridePredefKey, by root number.
bool g_overridden[3] = {false, false, false};
Location g_override[3];

// Where the classes view lies inside each hive; Physical puts it in front of a classes path.
const std::vector<std::u16string> kClassesPath = {u"Software", u"Classes"};

// The index into g_overridden and g_override: 0 classes, 1 user, 2 machine, which is not the order
// of View. Any other handle gives -1 and Resolve then looks for it in the handle table.
int PredefinedIndex(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return 0;
    if (key == HKEY_CURRENT_USER) return 1;
    if (key == HKEY_LOCAL_MACHINE) return 2;
    return -1;
}

// Where hKey points; false for a handle that is not open.
bool Resolve(HKEY hKey, Location& location)
{
    std::lock_guard<std::mutex> lock(g_handleMutex);
    const int predefined = PredefinedIndex(hKey);
    if (predefined >= 0) {
        if (g_overridden[predefined]) {
            // The override is a full location, so a redirected root may lie deep inside a hive;
            // its path is then not empty and the special cases for roots do not apply to it.
            location = g_override[predefined];
        } else {
            location.path.clear();
            location.view = predefined == 0 ? View::Classes : predefined == 1 ? View::User : View::Machine;
        }
        return true;
    }
    OpenKey* open = reinterpret_cast<OpenKey*>(hKey);
    // Until this lookup succeeds the handle is only compared as an address, so a closed or made-up
    // value is never dereferenced.
    if (g_openKeys.count(open) == 0) return false;
    location = open->location;
    return true;
}

// Counts 16-bit units without the terminator. The text must not be null; AppendSubkey and
// ValueName test for that first.
size_t Length(LPCWSTR text)
{
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Appends the components of a subkey path ("a\b\c"); false for an empty component in the middle.
bool AppendSubkey(Location& location, LPCWSTR subKey)
{
    if (subKey == nullptr) return true;
    const std::u16string text(subKey, Length(subKey));
    size_t start = 0;
    // For "a\b" the first pass takes "a" and moves start to 2, the second takes "b" and ends. A
    // trailing backslash, as in "a\", leaves start at the end and is accepted; a leading one gives
    // an empty component and fails.
    while (start < text.size()) {
        size_t slash = text.find(u'\\', start);
        if (slash == std::u16string::npos) slash = text.size();
        if (slash == start) return false;
        const std::u16string name = text.substr(start, slash - start);
        // The store's ValidKeyName has the same limits on length and control characters. A name
        // beyond them would be written but refused on the next load, and one refused line makes
        // ParseStore reject the whole file.
        if (name.size() > 255) return false;
        for (char16_t c : name)
            if (c < 0x20) return false;
        location.path.push_back(name);
        start = slash + 1;
    }
    return true;
}

// Turns a handle and an optional subkey into a checked location without reading the store. On
// failure location may hold part of the path and must not be used.
LONG Locate(HKEY hKey, LPCWSTR subKey, Location& location)
{
    if (!Resolve(hKey, location)) return ERROR_INVALID_HANDLE;
    if (!AppendSubkey(location, subKey)) return ERROR_INVALID_PARAMETER;
    // The limit applies to the path as stored, because ParseKeyLine counts it that way: CLSID\X in
    // the classes view has depth 4, not 2.
    const size_t depth = location.path.size() + (location.view == View::Classes ? kClassesPath.size() : 0);
    if (depth > kivreg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// The path from the hive root, as FindKey and MakeChild need it. For the classes view, {CLSID}
// becomes {Software, Classes, CLSID}.
std::vector<std::u16string> Physical(const Location& location)
{
    if (location.view != View::Classes) return location.path;
    std::vector<std::u16string> path = kClassesPath;
    path.insert(path.end(), location.path.begin(), location.path.end());
    return path;
}

// The physical keys behind a location, the user's first: one for a hive, up to two for
// the classes view.
struct Found {
    Key* user = nullptr;
    Key* machine = nullptr;
    bool Any() const { return user != nullptr || machine != nullptr; }
};

// The pointers lead into store, so they last only as long as it does and until the key or one of
// its ancestors is removed. An empty path in the Machine or User view always finds the hive root;
// in the classes view it finds nothing while neither hive has Software\Classes.
Found FindAt(Store& store, const Location& location)
{
    Found found;
    const std::vector<std::u16string> path = Physical(location);
    if (location.view != View::Machine) found.user = FindKey(store.user, path);
    if (location.view != View::User) found.machine = FindKey(store.machine, path);
    return found;
}

// The keys an open handle stands for, as the store holds them now.
LONG ReadOpenKey(HKEY hKey, Store& store, Location& location, Found& found)
{
    // The handle is checked before the file is read, so a bad handle costs no file access and is
    // reported ahead of any store error.
    LONG status = Locate(hKey, nullptr, location);
    if (status != ERROR_SUCCESS) return status;
    status = kivreg::ReadStore(store);
    if (status != ERROR_SUCCESS) return status;
    found = FindAt(store, location);
    return ERROR_SUCCESS;
}

// The user's key comes first, and callers rely on that order: it is what lets the user's values
// and spellings win over the machine's.
std::vector<Key*> Both(const Found& found)
{
    std::vector<Key*> keys;
    if (found.user != nullptr) keys.push_back(found.user);
    if (found.machine != nullptr) keys.push_back(found.machine);
    return keys;
}

// The hive a new key of the classes view goes to: the user's when the key or its nearest
// existing ancestor below the classes root is the user's, else the machine's.
Hive CreationHive(Store& store, const Location& location)
{
    if (location.view == View::User) return Hive::User;
    if (location.view == View::Machine) return Hive::Machine;
    Location probe = location;
    // Walks up from the key itself, testing both hives at each level. For CLSID\X\Y with CLSID\X
    // only in the machine hive, the first probe finds nothing and the second picks Machine. At one
    // level the user's hive wins.
    while (!probe.path.empty()) {
        const Found found = FindAt(store, probe);
        if (found.user != nullptr) return Hive::User;
        if (found.machine != nullptr) return Hive::Machine;
        probe.path.pop_back();
    }
    // The classes root itself is not probed, so a new top-level class goes to the machine hive
    // even when the user has a Software\Classes key.
    return Hive::Machine;
}

// The merged subkeys of a location, in folded-name order, each with the spelling first seen.
std::vector<std::u16string> SubkeyNames(const Found& found)
{
    std::map<std::u16string, std::u16string> names;
    // emplace leaves an existing entry alone, so "Foo" of the user and "foo" of the machine give
    // one name, "Foo".
    for (Key* key : Both(found))
        for (const auto& child : key->children) names.emplace(child.first, child.second->name);
    std::vector<std::u16string> list;
    for (const auto& entry : names) list.push_back(entry.second);
    return list;
}

// Merges as SubkeyNames does: for a name in both hives the user's value hides the machine's. The
// pointers lead into the Store behind found, which must outlive the list.
std::vector<const kivreg::Value*> MergedValues(const Found& found)
{
    std::map<std::u16string, const kivreg::Value*> values;
    for (Key* key : Both(found))
        for (const auto& value : key->values) values.emplace(value.first, &value.second);
    std::vector<const kivreg::Value*> list;
    for (const auto& entry : values) list.push_back(entry.second);
    return list;
}

// Adds an open key to the table and returns its address as the handle. The caller must give it
// back through RegCloseKey, which frees it.
HKEY NewHandle(const Location& location)
{
    // Held until the table has taken it: a table that cannot grow leaves nothing behind.
    std::unique_ptr<OpenKey> open(new OpenKey{location});
    std::lock_guard<std::mutex> lock(g_handleMutex);
    g_openKeys.insert(open.get());
    return reinterpret_cast<HKEY>(open.release());
}

// A null name and an empty one both mean the key's default value, written as @ in the file.
std::u16string ValueName(LPCWSTR name)
{
    return name == nullptr ? std::u16string() : std::u16string(name, Length(name));
}

// Copies data into a caller's buffer with the registry's size protocol.
LONG CopyOut(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size)
{
    // Without a size the data cannot be returned, so a null size is accepted only when no buffer
    // is given either; the call then just tells that the value exists.
    if (size == nullptr) return buffer == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    // The room has to be saved before *size is overwritten with the size needed. With 10 bytes of
    // data and *size of 4, the caller gets ERROR_MORE_DATA, *size becomes 10 and the buffer is
    // left untouched.
    const DWORD room = *size;
    *size = static_cast<DWORD>(data.size());
    if (buffer == nullptr) return ERROR_SUCCESS;
    if (room < data.size()) return ERROR_MORE_DATA;
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return ERROR_SUCCESS;
}

// The count is in characters: on entry it includes room for the terminator, on return it does not.
// "CLSID" needs a count of at least 6 and returns 5. When the name does not fit, both buffer and
// count stay as they were.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD count)
{
    if (buffer == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
    if (*count <= name.size()) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

// A registry function is a C function: memory that runs out inside it is its result, never an
// exception that its caller (which may hold keys open) does not expect.
constexpr LSTATUS kNoMemory = ERROR_OUTOFMEMORY;

EXTERN_C LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                                 PHKEY phkResult, LPDWORD lpdwDisposition)
{
    try {
        if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
        *phkResult = nullptr;
        Location location;
        LONG status = Locate(hKey, lpSubKey, location);
        if (status != ERROR_SUCCESS) return status;
        DWORD disposition = REG_OPENED_EXISTING_KEY;
        // UpdateStore loads the file and runs this under the writers' lock, so of two processes
        // creating the same key only one finds it absent. The casts give each return the same
        // type, as the lambda's deduced result needs.
        status = kivreg::UpdateStore([&](Store& store, bool& changed) {
            // An existing key leaves changed false, so the file is not rewritten.
            if (FindAt(store, location).Any()) return static_cast<LONG>(ERROR_SUCCESS);
            Key* key = &kivreg::HiveRoot(store, CreationHive(store, location));
            // MakeChild returns a child that already exists, so only the missing end of the path
            // is added.
            for (const std::u16string& name : Physical(location)) key = key->MakeChild(name);
            disposition = REG_CREATED_NEW_KEY;
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
        if (status != ERROR_SUCCESS) return status;
        *phkResult = NewHandle(location);
        if (lpdwDisposition != nullptr) *lpdwDisposition = disposition;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

// Opening writes nothing and the handle records just the location. If the key is deleted later the
// handle stays open, and reading or setting its values returns ERROR_KEY_DELETED until the key
// exists again.
EXTERN_C LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    try {
        if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
        *phkResult = nullptr;
        Location location;
        LONG status = Locate(hKey, lpSubKey, location);
        if (status != ERROR_SUCCESS) return status;
        Store store;
        status = kivreg::ReadStore(store);
        if (status != ERROR_SUCCESS) return status;
        // A root always opens; below it the key must exist.
        if (!location.path.empty() && !FindAt(store, location).Any()) return ERROR_FILE_NOT_FOUND;
        *phkResult = NewHandle(location);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegCloseKey(HKEY hKey)
{
    // Predefined roots are never in the table, so closing one succeeds and changes nothing; an
    // override on it stays in force.
    if (PredefinedIndex(hKey) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    OpenKey* open = reinterpret_cast<OpenKey*>(hKey);
    // Erasing first makes a second close of the same handle fail here and not free the memory
    // twice.
    if (g_openKeys.erase(open) == 0) return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
}

EXTERN_C LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                DWORD cbData)
{
    try {
        if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
        Location location;
        LONG status = Locate(hKey, nullptr, location);
        if (status != ERROR_SUCCESS) return status;
        kivreg::Value value;
        value.name = ValueName(lpValueName);
        if (value.name.size() > 16383) return ERROR_INVALID_PARAMETER;
        for (char16_t c : value.name)
            if (c >= 0xD800 && c <= 0xDFFF) return ERROR_INVALID_PARAMETER;  // kept simple: no surrogates in names
        value.type = dwType;
        if (cbData != 0) value.data.assign(lpData, lpData + cbData);
        return kivreg::UpdateStore([&](Store& store, bool& changed) {
            Found found = FindAt(store, location);
            // In the classes view the value goes to the user's key if there is one, the same key a
            // query looks in first, so a value just written is the one read back.
            Key* key = found.user != nullptr ? found.user : found.machine;
            if (key == nullptr) {
                // A missing key with an empty path can only be the classes root without
                // Software\Classes in either hive. It counts as existing, so it is made in the
                // machine hive; a missing key below a root was deleted after it was opened.
                if (!location.path.empty()) return static_cast<LONG>(ERROR_KEY_DELETED);
                key = &kivreg::HiveRoot(store, location.view == View::User ? Hive::User : Hive::Machine);
                for (const std::u16string& name : Physical(location)) key = key->MakeChild(name);
            }
            // Replaces name, type and data together, so the spelling of the last write is the one
            // kept.
            key->values[FoldName(value.name)] = value;
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                  LPDWORD lpcbData)
{
    try {
        Store store;
        Location location;
        Found found;
        LONG status = ReadOpenKey(hKey, store, location, found);
        if (status != ERROR_SUCCESS) return status;
        // The classes root may have no physical key and still be open; it then simply has no
        // values, which differs from a key deleted under its handle.
        if (!found.Any()) return location.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        const std::u16string folded = FoldName(ValueName(lpValueName));
        // The first key that has the value ends the search, so the machine's value is seen only
        // when the user's key lacks one of that name.
        for (Key* key : Both(found)) {
            const auto value = key->values.find(folded);
            if (value == key->values.end()) continue;
            // Set before the data is copied, so the caller learns the type even from a size query
            // or when the buffer is too small.
            if (lpType != nullptr) *lpType = value->second.type;
            return CopyOut(value->second.data, lpData, lpcbData);
        }
        return ERROR_FILE_NOT_FOUND;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                               LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    try {
        Store store;
        Location location;
        Found found;
        LONG status = ReadOpenKey(hKey, store, location, found);
        if (status != ERROR_SUCCESS) return status;
        // A classes root without physical keys passes this test with an empty list and ends as
        // ERROR_NO_MORE_ITEMS.
        if (!found.Any() && !location.path.empty()) return ERROR_KEY_DELETED;
        const std::vector<std::u16string> names = SubkeyNames(found);
        // The index counts in the list as it is at this call. Deleting subkey 0 moves the former
        // subkey 1 to 0, so a loop that deletes while it enumerates has to ask for index 0 again.
        if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
        // The store keeps no class names or write times, so these come back as an empty string and
        // zero.
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = 0;
        if (lpcchClass != nullptr) *lpcchClass = 0;
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
        return CopyName(names[dwIndex], lpName, lpcchName);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                               LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    try {
        Store store;
        Location location;
        Found found;
        LONG status = ReadOpenKey(hKey, store, location, found);
        if (status != ERROR_SUCCESS) return status;
        if (!found.Any() && !location.path.empty()) return ERROR_KEY_DELETED;
        const std::vector<const kivreg::Value*> values = MergedValues(found);
        if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
        const kivreg::Value& value = *values[dwIndex];
        // The name goes first: if it does not fit, type and data are left untouched. If only the
        // data does not fit, the name and type have already been returned.
        status = CopyName(value.name, lpValueName, lpcchValueName);
        if (status != ERROR_SUCCESS) return status;
        if (lpType != nullptr) *lpType = value.type;
        return CopyOut(value.data, lpData, lpcbData);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                  LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                  LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                  PFILETIME lpftLastWriteTime)
{
    try {
        Store store;
        Location location;
        Found found;
        LONG status = ReadOpenKey(hKey, store, location, found);
        if (status != ERROR_SUCCESS) return status;
        if (!found.Any() && !location.path.empty()) return ERROR_KEY_DELETED;
        const std::vector<std::u16string> names = SubkeyNames(found);
        const std::vector<const kivreg::Value*> values = MergedValues(found);
        DWORD longestName = 0, longestValueName = 0, largestValue = 0;
        // Name lengths are in characters without the terminator, so a caller adds one for its
        // buffer: a longest name of 5 needs a count of 6 in RegEnumKeyExW. The largest value is in
        // bytes.
        for (const auto& name : names) longestName = std::max<DWORD>(longestName, static_cast<DWORD>(name.size()));
        for (const auto* value : values) {
            longestValueName = std::max<DWORD>(longestValueName, static_cast<DWORD>(value->name.size()));
            largestValue = std::max<DWORD>(largestValue, static_cast<DWORD>(value->data.size()));
        }
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = 0;
        if (lpcchClass != nullptr) *lpcchClass = 0;
        if (lpcSubKeys != nullptr) *lpcSubKeys = static_cast<DWORD>(names.size());
        if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = longestName;
        if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
        if (lpcValues != nullptr) *lpcValues = static_cast<DWORD>(values.size());
        if (lpcbMaxValueNameLen != nullptr) *lpcbMaxValueNameLen = longestValueName;
        if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = largestValue;
        if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

namespace {

// Removes the key at location from every hive of its view; with subkeys only when tree is set.
LONG DeleteAt(const Location& location, bool tree)
{
    // This also covers the classes root, although it is an ordinary key inside each hive. The code
    // below needs a last component for pop_back and back.
    if (location.path.empty()) return ERROR_ACCESS_DENIED;  // roots stay
    return kivreg::UpdateStore([&](Store& store, bool& changed) {
        const Found found = FindAt(store, location);
        if (!found.Any()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // The merged list is tested, so in the classes view a subkey in either hive keeps the key
        // in both.
        if (!tree && !SubkeyNames(found).empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        Location parent = location;
        parent.path.pop_back();
        // Looked up before anything is removed. Index 0 of the three arrays below is the user hive
        // and index 1 the machine hive, so each key is removed from the parent in its own hive.
        const Found parents = FindAt(store, parent);
        const Hive hives[] = {Hive::User, Hive::Machine};
        Key* keys[] = {found.user, found.machine};
        Key* parentKeys[] = {parents.user, parents.machine};
        for (int i = 0; i < 2; ++i) {
            if (keys[i] == nullptr) continue;
            // A key's parent exists in the same hive; the hive itself stands for an empty path.
            Key* owner = parentKeys[i] != nullptr ? parentKeys[i] : &kivreg::HiveRoot(store, hives[i]);
            // The child goes with everything below it, so keys[i] is dangling from here on. The
            // last component is the same in the relative and the physical path.
            owner->RemoveChild(location.path.back());
        }
        changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

}  // namespace

EXTERN_C LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    try {
        // Null is refused, but an empty string is not: it adds no component, so the key behind
        // hKey itself is deleted.
        if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
        Location location;
        const LONG status = Locate(hKey, lpSubKey, location);
        if (status != ERROR_SUCCESS) return status;
        return DeleteAt(location, false);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    try {
        Location location;
        const LONG status = Locate(hKey, lpSubKey, location);
        if (status != ERROR_SUCCESS) return status;
        if (lpSubKey != nullptr && lpSubKey[0] != 0) return DeleteAt(location, true);
        // No subkey: the key itself stays, emptied of its subkeys and values.
        return kivreg::UpdateStore([&](Store& store, bool& changed) {
            const Found found = FindAt(store, location);
            // A classes root without physical keys is already empty, so clearing it succeeds.
            if (!found.Any()) return static_cast<LONG>(location.path.empty() ? ERROR_SUCCESS : ERROR_KEY_DELETED);
            // In the classes view both hives are emptied; clearing just the user's key would bring
            // the machine's entries into sight.
            for (Key* key : Both(found)) {
                key->children.clear();
                key->values.clear();
            }
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    try {
        Location location;
        const LONG status = Locate(hKey, nullptr, location);
        if (status != ERROR_SUCCESS) return status;
        const std::u16string folded = FoldName(ValueName(lpValueName));
        return kivreg::UpdateStore([&](Store& store, bool& changed) {
            const Found found = FindAt(store, location);
            if (!found.Any()) return static_cast<LONG>(location.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
            bool removed = false;
            // erase stands before the || so that it runs for both hives; the other way round, a
            // value removed from the user's key would leave the machine's in place and visible.
            for (Key* key : Both(found)) removed = key->values.erase(folded) != 0 || removed;
            // The file is rewritten only when a value was really removed.
            changed = removed;
            return static_cast<LONG>(removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        });
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

EXTERN_C LSTATUS RegOverridePredefKey(HKEY hKey, HKEY hNewHKey)
{
    try {
        const int predefined = PredefinedIndex(hKey);
        if (predefined < 0) return ERROR_INVALID_HANDLE;
        // A null replacement ends the override, and the root means its own view again. Handles
        // opened through it keep the location they were given.
        if (hNewHKey == nullptr) {
            std::lock_guard<std::mutex> lock(g_handleMutex);
            g_overridden[predefined] = false;
            return ERROR_SUCCESS;
        }
        Location location;
        // Resolve takes g_handleMutex itself, so the lock below has to wait until it returns. The
        // location is copied, so the caller may close hNewHKey afterwards and the override still
        // holds.
        if (!Resolve(hNewHKey, location)) return ERROR_INVALID_HANDLE;
        std::lock_guard<std::mutex> lock(g_handleMutex);
        // The location is stored before the flag is set, so if the copy runs out of memory an
        // override that was off is not switched on.
        g_override[predefined] = location;
        g_overridden[predefined] = true;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}
