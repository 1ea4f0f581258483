// The registry store: two hives of keys and values, read from and written to one text file.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivreg {

// Keys nest at most this deep below a hive, as on Windows; deeper paths are refused, so
// no walk over a store recurses without bound.
constexpr size_t kMaxKeyDepth = 512;
// A store file beyond this size is taken as damaged.
constexpr size_t kMaxStoreBytes = 256u << 20;

// Key and value names compare without regard to case; the spelling first written is kept.
std::u16string FoldName(const std::u16string& name);

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Key>> children;  // by folded name
    std::map<std::u16string, Value> values;                   // by folded name

    Key* Child(const std::u16string& childName) const;
    // The child of that name, made when missing.
    Key* MakeChild(const std::u16string& childName);
    bool RemoveChild(const std::u16string& childName);
};

struct Store {
    Key machine;
    Key user;
};

enum class Hive { Machine, User };

inline Key& HiveRoot(Store& store, Hive hive) { return hive == Hive::Machine ? store.machine : store.user; }

// The key at path below root, or null.
Key* FindKey(Key& root, const std::vector<std::u16string>& path);

// The store file's full name.
std::string StoreFileName();

// Reads the whole store. ERROR_SUCCESS, or ERROR_BADDB for a damaged file, ERROR_CANTREAD.
LONG ReadStore(Store& store);

// Runs change on the current store under the writers' lock; when it succeeds and reports a
// change (changed set true), the store is written to a new file that replaces the old one.
LONG UpdateStore(const std::function<LONG(Store&, bool& changed)>& change);

// An exclusive run: from Begin to End no other thread or process writes the store, and
// this thread's updates are applied in order (a whole registry script, for instance).
// Runs nest. The store file is the one named when the outermost run began.
LONG BeginExclusive();
void EndExclusive();

// The text form of a store and its parser (exposed for the store file's own tests).
std::string FormatStore(const Store& store);
LONG ParseStore(const std::string& text, Store& store);

}  // namespace kivreg
