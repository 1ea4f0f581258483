// The registry as a program sees it through the Reg* calls, and its store file.
#include <gtest/gtest.h>

#include <windows.h>

#include <kiv_registrar.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kiv_client.h"
#include "registry_test_support.h"

namespace {

// Creates the key, with its missing parents, and writes data as raw bytes, so a case can store a
// string that lacks its terminator or a value of no bytes. A null name addresses the key's default
// value. The result is the status of the first step that failed.
LONG SetValue(HKEY root, const std::u16string& key, const char16_t* name, DWORD type, const std::vector<BYTE>& data)
{
    HKEY opened = nullptr;
    LONG status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    // No handle was given out on this path, so there is nothing to close.
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(opened, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(opened);
    return status;
}

// "a\\a\\...": a path of count components, each led by the separator.
std::string DeepPath(int count, const std::string& separator)
{
    // The separator leads each component: DeepPath(2, "\\") gives \a\a. That fits straight behind
    // a hive name in the store's text; callers that need a subkey path drop the first character
    // with substr(1).
    std::string path;
    for (int i = 0; i < count; ++i) path += separator + "a";
    return path;
}

// Lays the text out as the registry calls expect it, low byte first: U+20AC becomes AC 20. A
// character beyond U+FFFF is already two units in the string and so gives four bytes.
std::vector<BYTE> Utf16Bytes(const std::u16string& text, bool terminated = true)
{
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    // The terminator is one UTF-16 unit, hence two zero bytes, and it counts in the size of the
    // value.
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Checks both directions separately: the exact text of the store, then each value's type and bytes
// through the Reg* calls. A mistake made alike in writing and reading would pass the second check
// but not the first.
TEST(RegistryStore, WritesEveryValueKindReadablyAndReadsItBackExactly)
{
    RegistryFile registry;
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The DWORD bytes are given in memory order, low byte first, so 0A 00 01 80 must appear in the
    // file as 8001000a. "Quoted" stands at index 1, which the short-buffer check below relies on.
    const std::vector<Case> cases = {
        {nullptr, REG_SZ, Utf16Bytes(u"plain")},
        {u"Quoted", REG_SZ, Utf16Bytes(u"a \"b\" \\c\\\nline\t\u00e9\u20ac\U0001F600")},
        {u"Control", REG_SZ, Utf16Bytes(u"\x01\x7f")},
        {u"Path", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%/x")},
        {u"Count", REG_DWORD, {0x0A, 0x00, 0x01, 0x80}},
        {u"Bytes", REG_BINARY, {0x00, 0xFF, 0x10}},
        {u"Unterminated", REG_SZ, Utf16Bytes(u"ab", false)},
        {u"Empty", REG_BINARY, {}},
    };
    for (const Case& c : cases) ASSERT_EQ(ERROR_SUCCESS, SetValue(HKEY_CURRENT_USER, u"Software\\Kinds", c.name, c.type, c.data));

    // The expected text also fixes the layout: the default value comes first as @, the others
    // follow by name instead of in the order they were written, and the parent key gets a line of
    // its own. The unterminated REG_SZ is written as hex(1), because the quoted form could not
    // show that its terminator is absent.
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_CURRENT_USER\\Software]\n"
              "[HKEY_CURRENT_USER\\Software\\Kinds]\n"
              "@=\"plain\"\n"
              "\"Bytes\"=hex(3):00,ff,10\n"
              "\"Control\"=\"\\u0001\\u007F\"\n"
              "\"Count\"=dword:8001000a\n"
              "\"Empty\"=hex(3):\n"
              "\"Path\"=expand:\"%HOME%/x\"\n"
              "\"Quoted\"=\"a \\\"b\\\" \\\\c\\\\\\nline\\t\u00e9\u20ac\U0001F600\"\n"
              "\"Unterminated\"=hex(1):61,00,62,00\n",
              registry.Text());

    HKEY key = nullptr;
    // The path differs in case from the one the key was created with: lookup ignores case, while
    // the file keeps the spelling of the creation.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\kinds", 0, KEY_READ, &key));
    for (const Case& c : cases) {
        DWORD type = 0, size = 0;
        // Without a data buffer the call only reports the type and the size in bytes.
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size));
        // The extra byte keeps the buffer non-null for the value of no bytes. The 0xCC filling
        // makes bytes that the call did not write stand out in the comparison.
        std::vector<BYTE> data(size + 1, 0xCC);
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, data.data(), &size));
        data.resize(size);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data, data);
    }
    // A buffer one byte short is refused with the size needed.
    DWORD size = 5;
    BYTE small[5];
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"Quoted", nullptr, nullptr, small, &size));
    // "Quoted" has 19 UTF-16 units, the last character taking two of them, plus the terminator: 20
    // units, so size changes from 5 to 40.
    EXPECT_EQ(cases[1].data.size(), size);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"Absent", nullptr, nullptr, nullptr, &size));
    RegCloseKey(key);
}

// HKEY_CLASSES_ROOT is a merged view of Software\Classes in both hives. The key "Both" exists in
// each, so it shows which hive wins, while "Machine" and "user" exist in one hive only.
TEST(RegistryStore, ClassesRootShowsTheUsersClassesOverTheMachines)
{
    RegistryFile registry;
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Both", u"", u"machine"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Both", u"OnlyMachine", u"m"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CURRENT_USER, u"Software\\Classes\\Both", u"", u"user"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Machine", u"", u"m"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CURRENT_USER, u"Software\\Classes\\user", u"", u"u"));

    EXPECT_EQ("user", GetString(HKEY_CLASSES_ROOT, u"Both", u""));
    // The merging works value by value: the user's key hides the machine's default value but not a
    // value that only the machine's key has.
    EXPECT_EQ("m", GetString(HKEY_CLASSES_ROOT, u"Both", u"OnlyMachine"));
    // "Both" is listed once although the two hives hold it.
    EXPECT_EQ((std::vector<std::string>{"Both", "Machine", "user"}), SubkeyNames(HKEY_CLASSES_ROOT, u""));

    // New keys go to the hive that holds their parent; below the root, to the machine's.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Both\\New", u"", u"1"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Machine\\New", u"", u"2"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Fresh", u"", u"3"));
    // Reading through the real hives instead of the merged view shows where each new key was put.
    // "Both" exists in both hives, and there the user's takes the new key.
    EXPECT_EQ("1", GetString(HKEY_CURRENT_USER, u"Software\\Classes\\Both\\New", u""));
    EXPECT_EQ("2", GetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Machine\\New", u""));
    EXPECT_EQ("3", GetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Fresh", u""));

    // A key deleted through the merged view is gone from both hives.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Both"));
    // <error 2> is how the helper shows ERROR_FILE_NOT_FOUND. Had only the user's key been
    // deleted, the machine's would show through the merged view again.
    EXPECT_EQ("<error 2>", GetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Both", u""));
    EXPECT_EQ("<error 2>", GetString(HKEY_CURRENT_USER, u"Software\\Classes\\Both", u""));
}

// With the mode on, a new key directly below HKEY_CLASSES_ROOT goes to the user's hive; without
// it, such a key goes to the machine's.
TEST(RegistryStore, PerUserModeSendsClassesToTheUser)
{
    RegistryFile registry;
    ASSERT_EQ(S_OK, KivPlatformSetPerUserRegistration(TRUE));
    EXPECT_TRUE(KivPlatformIsPerUserRegistration());
    // The status is kept and asserted only after the mode is switched off again, since a failed
    // ASSERT returns at once and would leave the mode on for the tests that follow.
    const LONG written = SetString(HKEY_CLASSES_ROOT, u"Mine", u"", u"u");
    ASSERT_EQ(S_OK, KivPlatformSetPerUserRegistration(FALSE));
    EXPECT_FALSE(KivPlatformIsPerUserRegistration());
    ASSERT_EQ(ERROR_SUCCESS, written);
    // No HKEY_LOCAL_MACHINE line may appear: the write left nothing in the machine's hive.
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_CURRENT_USER\\Software]\n"
              "[HKEY_CURRENT_USER\\Software\\Classes]\n"
              "[HKEY_CURRENT_USER\\Software\\Classes\\Mine]\n"
              "@=\"u\"\n",
              registry.Text());
}

// Works the tree down from its leaf, with a handle to "Child" held open throughout, so that
// deletion is seen both by path and by a handle whose key has gone.
TEST(RegistryStore, DeletionRulesAndStaleHandles)
{
    RegistryFile registry;
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Child\\Leaf", u"v", u"1"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_LOCAL_MACHINE, u"Software\\Tree", u"v", u"2"));
    HKEY child = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Child", 0, KEY_ALL_ACCESS, &child));

    // RegDeleteKeyW refuses a key that still has subkeys. "Child" holds "Leaf", so the same call
    // succeeds only after "Leaf" has been deleted.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Child"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Absent"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(child, u"Leaf"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Child"));
    // The handle outlives its key: it reports the deletion instead of recreating the key.
    const BYTE one[] = {'1', 0};
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(child, u"x", 0, REG_SZ, one, 2));
    // Closing succeeds even though the key is gone; the second close fails because the handle
    // itself no longer exists.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(child));

    // A null subkey empties the key itself.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Again", u"", u"3"));
    HKEY tree = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tree", 0, KEY_ALL_ACCESS, &tree));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(tree, nullptr));
    RegCloseKey(tree);
    // The value "v" and the subkey "Again" are gone, but "Tree" keeps its line: with a null subkey
    // the key that the handle names stays.
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Tree]\n",
              registry.Text());
    // Two separators in a row make an empty component, which is refused as a bad parameter and not
    // reported as a missing key.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\\\Tree", 0, KEY_READ, &tree));
    // Keys nest 512 deep at most, counted from the hive (HKCR starts two below it).
    EXPECT_EQ(ERROR_SUCCESS, SetString(HKEY_CURRENT_USER, Utf16(DeepPath(512, "\\").substr(1)), u"", u"deep"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SetString(HKEY_CURRENT_USER, Utf16(DeepPath(513, "\\").substr(1)), u"", u"x"));
    // 511 components below HKEY_CLASSES_ROOT, plus Software and Classes, make 513, one more than
    // the limit.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, SetString(HKEY_CLASSES_ROOT, Utf16(DeepPath(511, "\\").substr(1)), u"", u"x"));
    // The refused deeper write left the key at the limit and its value in place.
    EXPECT_EQ("deep", GetString(HKEY_CURRENT_USER, Utf16(DeepPath(512, "\\").substr(1)), u""));
}

// Covers a store edited by hand with CRLF line ends, and a value that belongs to a hive itself and
// not to a key below it.
TEST(RegistryStore, HiveValuesAndCrLfLinesSurvive)
{
    RegistryFile registry;
    registry.Write("KIVFileLib2 registry 1\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n@=\"from an editor\"\r\n");
    EXPECT_EQ("from an editor", GetString(HKEY_LOCAL_MACHINE, u"Software", u""));
    // The letter and its terminator, four bytes in all, so the value is written in quoted form and
    // not as hex(1).
    const BYTE top[] = {'t', 0, 0, 0};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(HKEY_CURRENT_USER, u"Top", 0, REG_SZ, top, sizeof top));
    // The rewrite turns the CRLF ends into LF. A hive gets a line of its own here only because it
    // holds a value: HKEY_LOCAL_MACHINE has none and appears only through its subkey.
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "@=\"from an editor\"\n"
              "[HKEY_CURRENT_USER]\n"
              "\"Top\"=\"t\"\n",
              registry.Text());
    EXPECT_EQ("t", GetString(HKEY_CURRENT_USER, u"", u"Top"));
}

// A store that cannot be parsed must make readers and writers fail alike. A writer that took it
// for an empty registry would replace the file and lose what could still be repaired by hand.
TEST(RegistryStore, DamagedStoreIsAnErrorAndStaysAsItWas)
{
    // Each text breaks one rule of the format. Among them, "x" and "X" are the same name twice,
    // since names ignore case; 99999999999 does not fit a 32-bit type; and \xC3 alone is an
    // incomplete UTF-8 sequence. The text with a zero byte needs its length, 23 for the first line
    // plus 4, or the string would end at that byte.
    const std::vector<std::string> damaged = {
        "",
        "not a registry\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\Software]",        // last line cut short
        "KIVFileLib2 registry 1\n@=\"value before any key\"\n",
        "KIVFileLib2 registry 1\n[HKEY_ELSEWHERE\\Software]\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\\\Empty]\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"bad \\q escape\"\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"unterminated\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:12\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex(3):0g\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex(99999999999):00\n",
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\"X\"=\"2\"\n",
        std::string("KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\\xC3]\n"),
        std::string("KIVFileLib2 registry 1\n\x00\xFF\x01\n", 27),
        "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE" + DeepPath(513, "\\") + "]\n",  // deeper than keys nest
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        RegistryFile registry;
        registry.Write(text);
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key));
        EXPECT_EQ(ERROR_BADDB, RegCreateKeyExW(HKEY_CLASSES_ROOT, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               &key, nullptr));
        // Neither failed call may hand out a handle.
        EXPECT_EQ(nullptr, key);
        EXPECT_EQ(ERROR_BADDB, SetString(HKEY_CURRENT_USER, u"Software", u"", u"x"));
        // Byte for byte the same after an open, a create and a write have been refused.
        EXPECT_EQ(text, registry.Text());
    }
}

// Runs body in a child process that an alarm ends after a few seconds, so a call that blocks
// fails the test instead of holding it; "" when the child finished with status 0, else what
// went wrong.
std::string InChildWithinSeconds(const std::function<bool()>& body)
{
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    // The default action is restored because a handler or an ignored SIGALRM would be inherited,
    // and the alarm would then not end the child.
    if (pid == 0) {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(10);
        // _exit leaves without returning into the test framework or running exit handlers, so the
        // child does not carry on with the parent's remaining tests.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // This wait has no limit of its own; the child's alarm is what bounds it.
    if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
    // Checked first, because a child ended by the alarm did not exit either and would otherwise
    // get the general message below.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "blocked";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "a call did not refuse the store";
    return "";
}

// Whether a reader and a writer both meet the expected status; what they met goes to stderr.
bool RefusedEverywhere(LONG expected)
{
    // Both calls are made before either status is judged, so the output shows both even when the
    // first is wrong. It is printed because a failure recorded in the child's memory would not
    // reach the parent's test report.
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key);
    const LONG written = SetString(HKEY_CURRENT_USER, u"Software\\New", u"", u"x");
    std::fprintf(stderr, "open %ld, write %ld\n", static_cast<long>(opened), static_cast<long>(written));
    return opened == expected && written == expected;
}

// The store's path is occupied by something other than a regular file. The calls run in a child,
// since the mistake this guards against is a hang and not a wrong status.
TEST(RegistryStore, StoreThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> plant;
    };
    const std::vector<Case> cases = {
        // A FIFO that nobody writes: an open that waits for a writer would hang every client.
        {"FIFO", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }},
        // A device read whole would never end.
        {"link to a device", [](const std::string& path) { ASSERT_EQ(0, ::symlink("/dev/zero", path.c_str())); }},
        {"folder", [](const std::string& path) { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryFile registry;
        c.plant(registry.Path());
        struct stat before;
        // lstat looks at the link itself; stat would follow it and describe the device.
        ASSERT_EQ(0, ::lstat(registry.Path().c_str(), &before));
        EXPECT_EQ("", InChildWithinSeconds([] { return RefusedEverywhere(ERROR_BADDB); }));
        // The writer did not replace what was planted either.
        struct stat after;
        ASSERT_EQ(0, ::lstat(registry.Path().c_str(), &after));
        // A file renamed over the path would have another inode, and the mode also holds the
        // file's type, so the two together show that the planted object is still there.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
    }
}

// The store is sound here and only its lock file is not, so the writer gets ERROR_CANTWRITE and
// not ERROR_BADDB.
TEST(RegistryStore, LockFileThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    RegistryFile registry;
    registry.Write("KIVFileLib2 registry 1\n[HKEY_CURRENT_USER\\Software]\n");
    ASSERT_EQ(0, ::mkfifo((registry.Path() + ".lock").c_str(), 0600));
    EXPECT_EQ("", InChildWithinSeconds([] {
                  return SetString(HKEY_CURRENT_USER, u"Software\\New", u"", u"x") == ERROR_CANTWRITE;
              }));
    // The write was given up before it changed the store.
    EXPECT_EQ("KIVFileLib2 registry 1\n[HKEY_CURRENT_USER\\Software]\n", registry.Text());
}

// Leftovers are recognized by their exact name: the store's file name, ".new." and a number. The
// near misses each break that pattern in one place and must stay.
TEST(RegistryStore, NextWriterRemovesTheNewFilesOfWritersThatDied)
{
    RegistryFile registry;
    // What a writer killed before its rename leaves, one of them a link by the name this
    // process will write next: the link goes, the file it points to is untouched.
    const std::string outside = registry.Dir().Write("outside.txt", "keep me\n");
    registry.Dir().Write("registry.txt.new.999999", "KIVFileLib2 registry 1\n[HKEY_CURRENT_USER\\Half");
    registry.Dir().Write("registry.txt.new.12", "");
    // The number is the process id, so this is the name the write below uses, as that write runs
    // in this same process. Opening it through the link would overwrite outside.txt.
    const std::string own = registry.Path() + ".new." + std::to_string(::getpid());
    ASSERT_EQ(0, ::symlink(outside.c_str(), own.c_str()));
    // Names that only look alike are not the writers' own.
    registry.Dir().Write("registry.txt.new.12.bak", "mine");
    registry.Dir().Write("registry.txt.newer", "mine");
    registry.Dir().Write("other.txt.new.12", "mine");

    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CURRENT_USER, u"Software\\Tidy", u"", u"x"));
    EXPECT_EQ("x", GetString(HKEY_CURRENT_USER, u"Software\\Tidy", u""));
    for (const char* gone : {"registry.txt.new.999999", "registry.txt.new.12"})
        EXPECT_NE(0, ::access(registry.Dir().File(gone).c_str(), F_OK)) << gone;
    struct stat link;
    // lstat tests the name itself, so a link left behind would be found even if its target were
    // missing.
    EXPECT_NE(0, ::lstat(own.c_str(), &link));
    EXPECT_EQ(std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'}), ReadWholeFile(outside));
    for (const char* kept : {"registry.txt.new.12.bak", "registry.txt.newer", "other.txt.new.12"})
        EXPECT_EQ(0, ::access(registry.Dir().File(kept).c_str(), F_OK)) << kept;
}

// Each write reads the store, changes it and replaces the file. If two processes overlapped in
// that, the later rename would drop the other's value, so 4 processes with 25 values each must
// leave 100.
TEST(RegistryStore, WritersInSeveralProcessesLoseNothing)
{
    RegistryFile registry;
    // A file left behind by a writer killed before its rename changes nothing.
    registry.Dir().Write("registry.txt.new.999999", "KIVFileLib2 registry 1\n[HKEY_CURRENT_USER\\Half");
    constexpr int kProcesses = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int v = 0; v < kValues; ++v) {
                // The process and value numbers make the names distinct, p0v0 to p3v24, so no
                // write can cover the loss of another.
                const std::string name = "p" + std::to_string(p) + "v" + std::to_string(v);
                if (SetString(HKEY_CURRENT_USER, u"Software\\Race", Utf16(name), u"x") != ERROR_SUCCESS) ++failures;
            }
            // The child reports through its exit status, as its own assertions would not reach the
            // parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, KEY_READ, &key));
    DWORD values = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
    // The count shows lost or surplus values; the loop below then shows that each name has its
    // right text.
    EXPECT_EQ(static_cast<DWORD>(kProcesses * kValues), values);
    for (int p = 0; p < kProcesses; ++p)
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ("x", GetString(HKEY_CURRENT_USER, u"Software\\Race",
                                     Utf16("p" + std::to_string(p) + "v" + std::to_string(v))));
}

}  // namespace
