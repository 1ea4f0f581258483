// The registry store file.
//
// The file is text, one line each:
//   KIVFileLib2 registry 1                     the first line, always
//   [HKEY_LOCAL_MACHINE\Software\Classes\CLSID] a key (its parents exist implicitly)
//   @="text"                                   the key's default value, a string
//   "name"="text"                              a named string value
//   "name"=expand:"text"                       an expandable string
//   "name"=dword:0000000a                      a 32-bit number
//   "name"=hex(3):01,02,ff                     any other type, as bytes
// Strings are UTF-8 with the escapes \\ \" \n \r \t and \uXXXX for other control characters.
// Every key is written, so empty keys are kept; keys and values come in case-folded order,
// so the same content always gives the same file.
#include "registry_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "utf_conversion.h"

namespace kivreg {
namespace {

const char kFirstLine[] = "KIVFileLib2 registry 1";
const char kMachineRoot[] = "HKEY_LOCAL_MACHINE";
const char kUserRoot[] = "HKEY_CURRENT_USER";

// Writers of this process take this first, then the lock file. An exclusive run (a whole
// registry script) holds both across many updates; its own updates then reuse the lock.
std::recursive_mutex g_writerMutex;
int g_exclusiveFd = -1;
int g_exclusiveDepth = 0;

// UTF-16 to UTF-8; false for an unpaired surrogate, which the file cannot hold as text.
bool ToUtf8(const std::u16string& in, std::string& out)
{
    if (!kivutf::IsWellFormed(in)) return false;
    out = kivutf::ToUtf8(in);
    return true;
}

// UTF-8 to UTF-16; false for bytes that are not well-formed UTF-8.
bool FromUtf8(const std::string& in, std::u16string& out)
{
    if (!kivutf::IsWellFormed(in)) return false;
    out = kivutf::ToUtf16(in);
    return true;
}

void AppendQuoted(std::string& out, const std::u16string& text)
{
    std::string utf8;
    ToUtf8(text, utf8);  // callers check convertibility first
    out += '"';
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// The string a REG_SZ or REG_EXPAND_SZ holds when it can be written as text: UTF-16 that
// ends in its one terminating zero and converts to UTF-8.
bool StringData(const Value& value, std::u16string& text)
{
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return false;
    if (value.data.size() < 2 || value.data.size() % 2 != 0) return false;
    const size_t units = value.data.size() / 2 - 1;
    text.resize(units);
    for (size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
    if (value.data[2 * units] != 0 || value.data[2 * units + 1] != 0) return false;
    if (text.find(u'\0') != std::u16string::npos) return false;
    return kivutf::IsWellFormed(text);
}

void FormatValue(std::string& out, const Value& value)
{
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    std::u16string text;
    if (StringData(value, text)) {
        if (value.type == REG_EXPAND_SZ) out += "expand:";
        AppendQuoted(out, text);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char number[16];
        const DWORD n = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (DWORD(value.data[3]) << 24);
        std::snprintf(number, sizeof number, "dword:%08x", n);
        out += number;
    } else {
        char head[24];
        std::snprintf(head, sizeof head, "hex(%u):", static_cast<unsigned>(value.type));
        out += head;
        for (size_t i = 0; i < value.data.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", value.data[i]);
            out += byte;
        }
    }
    out += '\n';
}

void FormatKey(std::string& out, const Key& key, const std::string& path)
{
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& entry : key.values) FormatValue(out, entry.second);
    for (const auto& entry : key.children) {
        std::string name;
        ToUtf8(entry.second->name, name);
        FormatKey(out, *entry.second, path + "\\" + name);
    }
}

bool ValidKeyName(const std::u16string& name)
{
    if (name.empty() || name.size() > 255) return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\') return false;
    return kivutf::IsWellFormed(name);
}

// Reads a quoted string starting at line[pos] (the opening quote); pos ends after the closing one.
bool ParseQuoted(const std::string& line, size_t& pos, std::u16string& text)
{
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    std::string utf8;
    while (true) {
        if (pos >= line.size()) return false;
        const char ch = line[pos++];
        if (ch == '"') break;
        if (ch != '\\') {
            utf8 += ch;
            continue;
        }
        if (pos >= line.size()) return false;
        const char escaped = line[pos++];
        switch (escaped) {
        case '\\': utf8 += '\\'; break;
        case '"': utf8 += '"'; break;
        case 'n': utf8 += '\n'; break;
        case 'r': utf8 += '\r'; break;
        case 't': utf8 += '\t'; break;
        case 'u': {
            if (line.size() - pos < 4) return false;
            char32_t c = 0;
            for (int k = 0; k < 4; ++k) {
                const char h = line[pos++];
                int digit = 0;
                if (h >= '0' && h <= '9') digit = h - '0';
                else if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
                else if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
                else return false;
                c = c * 16 + digit;
            }
            if (c >= 0xD800 && c <= 0xDFFF) return false;
            kivutf::AppendUtf8(utf8, c);
            break;
        }
        default:
            return false;
        }
    }
    return FromUtf8(utf8, text);
}

int HexDigit(char h)
{
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
}

bool ParseValueLine(const std::string& line, Key& key)
{
    Value value;
    size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else if (!ParseQuoted(line, pos, value.name) || value.name.empty()) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    const std::string rest = line.substr(pos);
    auto setString = [&value](DWORD type, const std::u16string& text) {
        value.type = type;
        value.data.clear();
        for (char16_t c : text) {
            value.data.push_back(static_cast<BYTE>(c & 0xFF));
            value.data.push_back(static_cast<BYTE>(c >> 8));
        }
        value.data.push_back(0);
        value.data.push_back(0);
    };
    std::u16string text;
    if (!rest.empty() && rest[0] == '"') {
        size_t at = 0;
        if (!ParseQuoted(rest, at, text) || at != rest.size()) return false;
        setString(REG_SZ, text);
    } else if (rest.compare(0, 7, "expand:") == 0) {
        size_t at = 7;
        if (!ParseQuoted(rest, at, text) || at != rest.size()) return false;
        setString(REG_EXPAND_SZ, text);
    } else if (rest.compare(0, 6, "dword:") == 0) {
        if (rest.size() != 14) return false;
        DWORD n = 0;
        for (size_t i = 6; i < 14; ++i) {
            const int digit = HexDigit(rest[i]);
            if (digit < 0) return false;
            n = n * 16 + static_cast<DWORD>(digit);
        }
        value.type = REG_DWORD;
        value.data = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                      static_cast<BYTE>(n >> 24)};
    } else if (rest.compare(0, 4, "hex(") == 0) {
        size_t at = 4;
        DWORD type = 0;
        size_t digits = 0;
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && digits < 9) {
            type = type * 10 + static_cast<DWORD>(rest[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || rest.compare(at, 2, "):") != 0) return false;
        at += 2;
        value.type = type;
        while (at < rest.size()) {
            if (!value.data.empty()) {
                if (rest[at] != ',') return false;
                ++at;
            }
            if (rest.size() - at < 2) return false;
            const int high = HexDigit(rest[at]);
            const int low = HexDigit(rest[at + 1]);
            if (high < 0 || low < 0) return false;
            value.data.push_back(static_cast<BYTE>(high * 16 + low));
            at += 2;
        }
    } else {
        return false;
    }
    const std::u16string folded = FoldName(value.name);
    if (key.values.count(folded) != 0) return false;  // a value twice: not a file we wrote
    key.values.emplace(folded, std::move(value));
    return true;
}

// The key named by a "[...]" line, made with its parents; null for a bad path.
Key* ParseKeyLine(const std::string& line, Store& store)
{
    if (line.size() < 2 || line.back() != ']') return nullptr;
    std::string inner = line.substr(1, line.size() - 2);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = inner.find('\\', start);
        parts.push_back(inner.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() - 1 > kMaxKeyDepth) return nullptr;
    Key* key = nullptr;
    if (parts[0] == kMachineRoot) key = &store.machine;
    else if (parts[0] == kUserRoot) key = &store.user;
    else return nullptr;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::u16string name;
        if (!FromUtf8(parts[i], name) || !ValidKeyName(name)) return nullptr;
        key = key->MakeChild(name);
    }
    return key;
}

bool ReadWhole(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (text.size() + static_cast<size_t>(got) > kMaxStoreBytes) return false;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// Reads the file into store; a missing file is an empty store. Only a regular file is a store:
// the open does not wait (a FIFO at the store's name would otherwise hold every client until
// someone writes to it), and anything else there (a FIFO, a device, a folder) is refused
// before the first read.
LONG LoadFile(const std::string& fileName, Store& store)
{
    store = Store();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return ERROR_BADDB;
    }
    std::string text;
    const bool read = ReadWhole(fd, text);
    ::close(fd);
    if (!read) return text.size() >= kMaxStoreBytes / 2 ? ERROR_BADDB : ERROR_CANTREAD;
    return ParseStore(text, store);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Makes the folders of a path, as "mkdir -p" of its directory part.
void MakeParentFolders(const std::string& fileName)
{
    for (size_t slash = fileName.find('/', 1); slash != std::string::npos; slash = fileName.find('/', slash + 1))
        ::mkdir(fileName.substr(0, slash).c_str(), 0700);
}

}  // namespace

std::u16string FoldName(const std::u16string& name)
{
    std::u16string folded = name;
    for (char16_t& c : folded) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
    }
    return folded;
}

Key* Key::Child(const std::u16string& childName) const
{
    const auto found = children.find(FoldName(childName));
    return found == children.end() ? nullptr : found->second.get();
}

Key* Key::MakeChild(const std::u16string& childName)
{
    std::unique_ptr<Key>& slot = children[FoldName(childName)];
    if (!slot) {
        slot.reset(new Key);
        slot->name = childName;
    }
    return slot.get();
}

bool Key::RemoveChild(const std::u16string& childName)
{
    return children.erase(FoldName(childName)) != 0;
}

Key* FindKey(Key& root, const std::vector<std::u16string>& path)
{
    Key* key = &root;
    for (const std::u16string& name : path) {
        key = key->Child(name);
        if (key == nullptr) return nullptr;
    }
    return key;
}

std::string StoreFileName()
{
    const char* named = std::getenv("KIV_REGISTRY_FILE");
    if (named != nullptr && named[0] != '\0') return named;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/.config";
    }
    return folder + "/KIVFileLib2/registry.txt";
}

std::string FormatStore(const Store& store)
{
    std::string out = kFirstLine;
    out += '\n';
    const std::pair<const Key*, const char*> hives[] = {{&store.machine, kMachineRoot}, {&store.user, kUserRoot}};
    for (const auto& hive : hives) {
        // A hive's own values, which are rare, get a line of the hive's name.
        if (!hive.first->values.empty()) {
            out += '[';
            out += hive.second;
            out += "]\n";
            for (const auto& entry : hive.first->values) FormatValue(out, entry.second);
        }
        for (const auto& entry : hive.first->children) {
            std::string name;
            ToUtf8(entry.second->name, name);
            FormatKey(out, *entry.second, std::string(hive.second) + "\\" + name);
        }
    }
    return out;
}

LONG ParseStore(const std::string& text, Store& store)
{
    store = Store();
    size_t start = 0;
    bool first = true;
    Key* current = nullptr;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) return ERROR_BADDB;  // every line ends in a newline
        // A line may end in CR LF, as an editor on another system may leave it.
        const size_t length = end > start && text[end - 1] == '\r' ? end - 1 - start : end - start;
        const std::string line = text.substr(start, length);
        start = end + 1;
        if (first) {
            if (line != kFirstLine) return ERROR_BADDB;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == '[') {
            current = ParseKeyLine(line, store);
            if (current == nullptr) return ERROR_BADDB;
        } else if (current == nullptr || !ParseValueLine(line, *current)) {
            return ERROR_BADDB;
        }
    }
    return first ? ERROR_BADDB : ERROR_SUCCESS;
}

LONG ReadStore(Store& store)
{
    // A reader needs no lock: the file is only ever replaced whole, by rename.
    return LoadFile(StoreFileName(), store);
}

namespace {

// The prefix of the new files that writers replace the store with, "<store>.new.<pid>".
std::string NewFilePrefix(const std::string& fileName)
{
    return fileName + ".new.";
}

// Removes the new store files of writers that died before their rename. Only the holder of
// the writers' lock writes such a file, and the lock dies with its process, so whatever is
// there when the lock is taken is left over. Tidying is no part of the update: when memory
// runs out for the names, the files wait for the next writer, and the lock just taken is
// not lost to an exception.
void RemoveStrandedNewFiles(const std::string& fileName) noexcept
{
    std::string folder;
    std::string prefix;
    try {
        const size_t slash = fileName.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
        prefix = NewFilePrefix(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
    } catch (const std::bad_alloc&) {
        return;
    }
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) continue;
        ::unlinkat(::dirfd(listing), name, 0);
    }
    ::closedir(listing);
}

// Opens and locks the writers' lock file beside the store; -1 when that fails. The lock file
// is never opened through a link, and only a regular file is locked, so a FIFO or device
// planted at its name does not hold the writer.
int LockWriters(const std::string& fileName)
{
    MakeParentFolders(fileName);
    const std::string lockName = fileName + ".lock";
    const int lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) return -1;
    struct stat status;
    if (::fstat(lockFd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(lockFd);
        return -1;
    }
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lockFd);
            return -1;
        }
    }
    RemoveStrandedNewFiles(fileName);
    return lockFd;
}

void UnlockWriters(int lockFd)
{
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
}

}  // namespace

LONG BeginExclusive()
{
    g_writerMutex.lock();
    if (g_exclusiveDepth == 0) {
        g_exclusiveFd = LockWriters(StoreFileName());
        if (g_exclusiveFd < 0) {
            g_writerMutex.unlock();
            return ERROR_CANTWRITE;
        }
    }
    ++g_exclusiveDepth;
    return ERROR_SUCCESS;
}

void EndExclusive()
{
    if (--g_exclusiveDepth == 0) {
        UnlockWriters(g_exclusiveFd);
        g_exclusiveFd = -1;
    }
    g_writerMutex.unlock();
}

LONG UpdateStore(const std::function<LONG(Store&, bool& changed)>& change)
{
    std::lock_guard<std::recursive_mutex> processLock(g_writerMutex);
    const std::string fileName = StoreFileName();
    const bool ownLock = g_exclusiveDepth == 0;
    const int lockFd = ownLock ? LockWriters(fileName) : g_exclusiveFd;
    if (lockFd < 0) return ERROR_CANTWRITE;
    // The lock goes however the update ends: memory that runs out while the store is read,
    // changed or written is thrown past here, and a lock kept would stop every later writer.
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0) UnlockWriters(fd);
        }
    } unlock{ownLock ? lockFd : -1};
    Store store;
    LONG status = LoadFile(fileName, store);
    bool changed = false;
    if (status == ERROR_SUCCESS) status = change(store, changed);
    if (status == ERROR_SUCCESS && changed) {
        const std::string text = FormatStore(store);
        // A file of this name left by an earlier writer was removed when the lock was taken;
        // one there now was planted, and is neither followed nor written through.
        const std::string newName = NewFilePrefix(fileName) + std::to_string(::getpid());
        const int fd = ::open(newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool written = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
        if (fd >= 0 && ::close(fd) != 0) written = false;
        if (written && ::rename(newName.c_str(), fileName.c_str()) != 0) written = false;
        if (!written && fd >= 0) {
            ::unlink(newName.c_str());
            status = ERROR_CANTWRITE;
        } else if (!written) {
            status = ERROR_CANTWRITE;
        }
    }
    return status;
}

}  // namespace kivreg
