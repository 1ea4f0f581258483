// Registration of the built module with kivregsvr, and its use through the COM runtime,
// each on a registry file of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <KIVFileLib2.h>
#include <kiv_platform_ext.h>
#include <kiv_registrar.h>
#include <oleauto_typelib_registration.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kiv_client.h"
#include "registry_test_support.h"
#include "vistrel_fixture_writer.h"

// Runs the registration tool as a child process, or calls the module's own entry points in this
// process, and compares the whole text of the registry file with an expected image. The state
// shared by a test, its children and the COM runtime is that file, held by the fixture for one
// test at a time. Registered classes are then created through COM and used on a recording, and the
// module's presence in the process is checked around each release. COM must be entered before such
// calls and left after the last object is released.
extern char** environ;

namespace {

// The store after one registration on an empty store; MODULE and FOLDER stand for the
// module's full path and its folder.
const char kRegistered[] =
    "KIVFileLib2 registry 1\n"
    "[HKEY_LOCAL_MACHINE\\Software]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\KIVFileLib2.DLL]\n"
    "\"AppID\"=\"{68F1D6B7-551D-469D-B200-4086179159C5}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\{68F1D6B7-551D-469D-B200-4086179159C5}]\n"
    "@=\"KIVFileLib2\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}]\n"
    "@=\"KIVFile Class\"\n"
    "\"AppID\"=\"{68F1D6B7-551D-469D-B200-4086179159C5}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\\InprocServer32]\n"
    "@=\"MODULE\"\n"
    "\"ThreadingModel\"=\"Apartment\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\\ProgID]\n"
    "@=\"KIVFileLib2.KIVFile.1\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\\Programmable]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\\TypeLib]\n"
    "@=\"{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\\VersionIndependentProgID]\n"
    "@=\"KIVFileLib2.KIVFile\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}]\n"
    "@=\"PSFactoryBuffer\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\InprocServer32]\n"
    "@=\"MODULE\"\n"
    "\"ThreadingModel\"=\"Both\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}]\n"
    "@=\"IKIVFile\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\NumMethods]\n"
    "@=\"19\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\ProxyStubClsid]\n"
    "@=\"{00020424-0000-0000-C000-000000000046}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\ProxyStubClsid32]\n"
    "@=\"{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\TypeLib]\n"
    "@=\"{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\"\n"
    "\"Version\"=\"1.1\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile]\n"
    "@=\"KIVFile Class\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile\\CLSID]\n"
    "@=\"{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile\\CurVer]\n"
    "@=\"KIVFileLib2.KIVFile.1\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile.1]\n"
    "@=\"KIVFile Class\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile.1\\CLSID]\n"
    "@=\"{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1]\n"
    "@=\"KIV Data File Library 2\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\0]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\0\\win64]\n"
    "@=\"MODULE\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\FLAGS]\n"
    "@=\"8\"\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\HELPDIR]\n"
    "@=\"FOLDER\"\n";

// What unregistering leaves of an empty store.
const char kUnregistered[] =
    "KIVFileLib2 registry 1\n"
    "[HKEY_LOCAL_MACHINE\\Software]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface]\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib]\n";

// The expected texts are compared character by character with the full path that registration
// stores, so the build's path goes through RealPath first.
std::string ModulePath()
{
    return RealPath(KIV_SERVER_MODULE);
}

// Fills the two placeholders in. They are replaced together with their quotes, so only a value
// that is exactly MODULE or FOLDER changes. With the module at /opt/k/lib.so, "MODULE" becomes
// "/opt/k/lib.so" and "FOLDER" becomes "/opt/k", the part before the last slash.
std::string Expected(const char* text)
{
    const std::string module = ModulePath();
    return ReplaceAll(ReplaceAll(text, "\"MODULE\"", "\"" + module + "\""), "\"FOLDER\"",
                      "\"" + module.substr(0, module.rfind('/')) + "\"");
}

// Starts the tool without waiting for it, so that a test can have several running at once. The
// module is the last word, after the options. The result is the child's pid, or -1 if it did not
// start; pass it to WaitExit, which also reaps the child.
pid_t StartRegsvr(const std::vector<std::string>& options, const std::string& module = KIV_SERVER_MODULE)
{
    std::vector<std::string> words = {KIV_REGSVR};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(module);
    std::vector<char*> argv;
    // argv points into the strings held by words, so words must not change or go away before the
    // spawn. posix_spawn takes non-const pointers, hence &word[0] and not c_str().
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Tests judge the tool by its exit status and by the store, so both of its output streams are
    // dropped and stay out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number and leaves pid unspecified when it fails, so pid is set
    // back to -1 for WaitExit. The child gets this process's environment.
    if (posix_spawn(&pid, KIV_REGSVR, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a plain registration of a module other than the built one, such as a copy, a missing file
// or a library that is no server.
pid_t StartRegsvrOn(const std::string& module)
{
    return StartRegsvr({}, module);
}

// Gives -1 for a child that never started, a failed wait or a death by signal. Real exit statuses
// are 0 to 255, so a crash cannot pass for any of the statuses that the tests expect.
int WaitExit(pid_t pid)
{
    int status = 0;
    // The pid is tested first because waitpid(-1) would wait for any child and could reap one that
    // belongs to another call.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// kivregsvr's exit status.
int Regsvr(const std::vector<std::string>& options = {})
{
    return WaitExit(StartRegsvr(options));
}

// RTLD_NOLOAD gives a handle only if the module is already in the process, so asking never loads
// it. A handle obtained this way still counts as a reference; without the dlclose the question
// itself would keep the module loaded.
bool ModuleLoaded()
{
    void* handle = dlopen(KIV_SERVER_MODULE, RTLD_NOLOAD | RTLD_LAZY);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// Everything a client sees of a file: the open's counts and items, then two records.
std::vector<std::string> Use(IKIVFile* file, const std::string& path)
{
    std::vector<std::string> seen;
    Bstr name(path);
    // The counts start at -1, so a call that leaves one unset shows in the transcript as -1 and
    // not as a believable zero.
    LONG segments = -1, items = -1, overtimes = -1;
    SAFEARRAY* names = nullptr;
    const HRESULT opened = file->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes);
    // A successful open of one segment starts with "open 0 1 ", followed by the item and overtime
    // counts. A failure is recorded as its decimal HRESULT and does not end the function, so
    // transcripts of failing files can be compared too.
    seen.push_back("open " + std::to_string(opened) + " " + std::to_string(segments) + " " + std::to_string(items) +
                   " " + std::to_string(overtimes));
    // The caller owns the array that the call hands out. The names are copied into the transcript
    // before it is destroyed.
    if (names != nullptr) {
        for (const std::string& item : ItemNames(names)) seen.push_back(item);
        SafeArrayDestroy(names);
    }
    // Both reads are made whatever the first one returns, so the transcript also shows how the
    // object behaves after an error or at the end of the data.
    for (int record = 0; record < 2; ++record) {
        SAFEARRAY* values = nullptr;
        LONG count = -1;
        const HRESULT read = file->ReadDataRecord(&values, &count);
        seen.push_back("read " + std::to_string(read) + " " + std::to_string(count));
        if (values != nullptr) {
            for (const std::string& value : DescribeRecord(values)) seen.push_back(value);
            SafeArrayDestroy(values);
        }
    }
    file->CloseFile();
    return seen;
}

// Puts each test inside a COM apartment with a store of its own. The store is a member, so it
// exists before SetUp and outlives TearDown, and the COM calls made in both still run against it.
class Registration : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override
    {
        // Modules that no object uses any more are unloaded while the thread is still in its
        // apartment. The CoUninitialize after it balances the CoInitialize of SetUp.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    // Children write this file and the test reads it back. googletest builds a new fixture for
    // each test, so no registration carries over from one test to the next.
    RegistryFile m_registry;
};

// Follows one registration through its whole life: the exact store text, creation by either
// ProgID, loading and unloading of the module, type library lookup, and removal.
TEST_F(Registration, RegistersCreatesByProgIdAndUnregisters)
{
    ASSERT_EQ(0, Regsvr());
    EXPECT_EQ(Expected(kRegistered), m_registry.Text());

    TempDir files;
    const std::string recording =
        files.Write("recording.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(4, 7)).Text());
    // This object gives the transcript that the registered class must match. It stays alive while
    // the loop expects the module to be unloaded, so it must not be one that the loaded module
    // file serves.
    KivClient direct;
    const std::vector<std::string> expected = Use(direct.get(), recording);
    // The transcript has to begin with success and one segment. Without this check, two objects
    // that both failed to open the recording would compare as equal.
    ASSERT_EQ(0u, expected.front().find("open 0 1 ")) << expected.front();

    // The versioned and the version-independent name must lead to the same class. Each pass ends
    // with the module unloaded, so the second pass loads it afresh.
    for (const char16_t* progId : {u"KIVFileLib2.KIVFile.1", u"KIVFileLib2.KIVFile"}) {
        SCOPED_TRACE(Utf8(std::u16string(progId)));
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(S_OK, CLSIDFromProgID(progId, &clsid));
        EXPECT_EQ(CLSID_KIVFile, clsid);
        IKIVFile* file = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                         reinterpret_cast<void**>(&file)));
        EXPECT_TRUE(ModuleLoaded());
        EXPECT_EQ(expected, Use(file, recording));
        CoFreeUnusedLibraries();
        EXPECT_TRUE(ModuleLoaded()) << "the object still holds the module";
        // This drops the last reference, so the next CoFreeUnusedLibraries may unload the module.
        // If the module stayed, something taken during Use would still be held.
        file->Release();
        CoFreeUnusedLibraries();
        EXPECT_FALSE(ModuleLoaded());
    }
    LPOLESTR progId = nullptr;
    // The reverse lookup gives the versioned name, not the independent one. The string is the
    // caller's and goes back with CoTaskMemFree.
    ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_KIVFile, &progId));
    EXPECT_EQ("KIVFileLib2.KIVFile.1", Utf8(std::u16string(progId)));
    CoTaskMemFree(progId);

    BSTR path = nullptr;
    // The store holds version 1.1 under the neutral locale 0. Asking for 1.0 in locale 0x0409
    // still finds it, because a higher minor version satisfies the request and the locale falls
    // back to neutral.
    ASSERT_EQ(S_OK, QueryPathOfRegTypeLib(LIBID_KIVFileLib2Lib, 1, 0, 0x0409, &path));
    EXPECT_EQ(ModulePath(), Utf8(path));
    SysFreeString(path);
    ITypeLib* library = nullptr;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0, &library));
    library->Release();
    // A registered 1.1 cannot serve a request for 1.2, whose minor version is higher, nor one for
    // 2.0, whose major version differs.
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_KIVFileLib2Lib, 1, 2, 0, &library));
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_KIVFileLib2Lib, 2, 0, 0, &library));

    // After removal the shared parent keys stay, and both routes to the class fail: by CLSID with
    // "class not registered", by ProgID with "invalid class string".
    ASSERT_EQ(0, Regsvr({"/u"}));
    EXPECT_EQ(kUnregistered, m_registry.Text());
    IKIVFile* file = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                                    reinterpret_cast<void**>(&file)));
    CLSID clsid;
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"KIVFileLib2.KIVFile", &clsid));
}

// Shows which keys a new registration replaces as a whole and which it only writes into.
TEST_F(Registration, RegisteringAgainRewritesTheClassKeyWhole)
{
    ASSERT_EQ(0, Regsvr());
    const std::string once = m_registry.Text();
    // A second run over an intact registration must leave the same text, so nothing is doubled or
    // reordered.
    ASSERT_EQ(0, Regsvr({"/s"}));
    EXPECT_EQ(once, m_registry.Text());

    const std::u16string classKey = u"CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}";
    // The first three edits lie inside the class key: a foreign subkey, a foreign value and a
    // changed module path. The fourth adds a value to the ProgID key.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, classKey + u"\\Leftover", u"", u"stale"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, classKey, u"Stale", u"stale"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", u"", u"/elsewhere.so"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"KIVFileLib2.KIVFile", u"Kept", u"mine"));
    ASSERT_EQ(0, Regsvr());
    // The class key is back to its first text with all three edits gone, while the ProgID key
    // keeps the added value after its default value. The expected text is therefore the first one
    // plus the "Kept" line.
    EXPECT_EQ(ReplaceAll(once, "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile]\n@=\"KIVFile Class\"\n",
                         "[HKEY_LOCAL_MACHINE\\Software\\Classes\\KIVFileLib2.KIVFile]\n@=\"KIVFile Class\"\n"
                         "\"Kept\"=\"mine\"\n"),
              m_registry.Text());
}

// CLSID and AppID are shared by all servers on the machine, so unregistering may remove only this
// server's subkeys. The entries placed here before the registration must still be there after it
// is undone.
TEST_F(Registration, UnregisteringLeavesOtherServersAlone)
{
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}", u"", u"other"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"AppID\\Other.DLL", u"AppID", u"{other}"));
    ASSERT_EQ(0, Regsvr());
    ASSERT_EQ(0, Regsvr({"/u"}));
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID\\Other.DLL]\n"
              "\"AppID\"=\"{other}\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}]\n"
              "@=\"other\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib]\n",
              m_registry.Text());
}

// The final text equals that of a single registration, so runs that meet neither lose nor repeat a
// key.
TEST_F(Registration, TwoRegistrationsAtOnceLeaveOneRegistration)
{
    std::vector<pid_t> children;
    // All four children are started before the first wait, which lets their runs overlap. Waiting
    // inside this loop would put them one after the other.
    for (int i = 0; i < 4; ++i) children.push_back(StartRegsvr({}));
    for (pid_t child : children) EXPECT_EQ(0, WaitExit(child));
    EXPECT_EQ(Expected(kRegistered), m_registry.Text());
}

// The store ends in the middle of a key line, with no closing bracket.
TEST_F(Registration, ADamagedStoreFailsRegistrationAndCreation)
{
    const std::string damaged = "KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\Cut";
    m_registry.Write(damaged);
    // 5 is the tool's status when the module's own registration or unregistration call fails. The
    // comparison after these two runs shows that a failed run does not write the store anew, so
    // the damaged text is kept as it was.
    EXPECT_EQ(5, Regsvr());
    EXPECT_EQ(5, Regsvr({"/u"}));
    EXPECT_EQ(damaged, m_registry.Text());
    IKIVFile* file = nullptr;
    // An unreadable store is reported apart from a missing class, which would give
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(REGDB_E_READREGDB, CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                                  reinterpret_cast<void**>(&file)));
    CLSID clsid;
    EXPECT_EQ(REGDB_E_READREGDB, CLSIDFromProgID(u"KIVFileLib2.KIVFile", &clsid));
}

// Goes through the refusals of the tool and of the COM runtime, first on an empty store and then
// with the class registered.
TEST_F(Registration, RuntimeRefusalsWithoutARegistration)
{
    // The tool's statuses tell the cases apart: 1 for an unknown option, 0 for help, 3 for a
    // module that cannot be loaded, and 4 for a library that loads but is no server.
    EXPECT_EQ(1, Regsvr({"/x"}));
    // Asking for help registers nothing, so the creation below still finds no class.
    EXPECT_EQ(0, Regsvr({"--help"}));
    EXPECT_EQ(3, WaitExit(StartRegsvrOn("/no/such/module.so")));
    EXPECT_EQ(4, WaitExit(StartRegsvrOn(KIV_PLATFORM_LIBRARY)));
    IKIVFile* file = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                                    reinterpret_cast<void**>(&file)));
    ASSERT_EQ(0, Regsvr());
    // The registration has an InprocServer32 key and no local server, so a request for a local
    // server alone finds no class.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_LOCAL_SERVER, IID_IKIVFile,
                                                    reinterpret_cast<void**>(&file)));
    // Any non-null outer pointer asks for aggregation. The address passed here is no real object,
    // so the refusal has to come before anything calls through it.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_KIVFile, reinterpret_cast<IUnknown*>(&file),
                                                      CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                                      reinterpret_cast<void**>(&file)));
    EXPECT_EQ(nullptr, file);
    // A thread that never entered an apartment gets nothing.
    HRESULT other = S_OK;
    // The join comes before other is read and before the locals leave scope, so capturing by
    // reference holds.
    std::thread([&] {
        IKIVFile* unused = nullptr;
        other = CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                 reinterpret_cast<void**>(&unused));
    }).join();
    EXPECT_EQ(CO_E_NOTINITIALIZED, other);
    // SetUp has already entered the apartment, so this call returns S_FALSE but still counts. The
    // refused multithreaded call does not count. One CoUninitialize is therefore due here, and the
    // one in TearDown answers SetUp.
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    // A registered class whose module is missing, or is no server.
    const std::u16string otherServer = u"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32";
    // The same identifier as in the key above: the fourth group, 3333, is the first two bytes of
    // the array, and the last group fills the other six.
    const CLSID otherClsid = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
    IUnknown* unknown = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, otherServer, u"", u"/no/such/module.so"));
    // The two failures differ: a path that cannot be loaded gives CO_E_DLLNOTFOUND, and a library
    // that loads without being a server gives CO_E_ERRORINDLL. Neither may leave a pointer behind.
    EXPECT_EQ(CO_E_DLLNOTFOUND, CoCreateInstance(otherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                 reinterpret_cast<void**>(&unknown)));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, otherServer, u"", Utf16(KIV_PLATFORM_LIBRARY)));
    EXPECT_EQ(CO_E_ERRORINDLL, CoCreateInstance(otherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(nullptr, unknown);
    // A ProgID whose CurVer names itself ends, with its own CLSID.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Loop\\CurVer", u"", u"Loop"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Loop\\CLSID", u"", u"{1749F7FC-6691-42DB-A9A5-4E9802D18E26}"));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, CLSIDFromProgID(u"Loop", &clsid));
    EXPECT_EQ(CLSID_KIVFile, clsid);
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(u"No.Such.ProgID", &clsid));
}

// The registration comes first so that both lookups would succeed, which leaves the failed
// allocation as the one cause of an error.
TEST_F(Registration, TextsHandedOutReportAFailedAllocation)
{
    ASSERT_EQ(0, Regsvr());
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the failing
    // call cleared it.
    LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
    KivPlatformFailAllocation(1);
    EXPECT_EQ(E_OUTOFMEMORY, ProgIDFromCLSID(CLSID_KIVFile, &progId));
    EXPECT_EQ(nullptr, progId);
    BSTR path = reinterpret_cast<BSTR>(1);
    KivPlatformFailAllocation(1);
    EXPECT_EQ(E_OUTOFMEMORY, QueryPathOfRegTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0, &path));
    EXPECT_EQ(nullptr, path);
    // Sets the hook back to 0 so that tests running later in this process do not meet a forced
    // failure.
    KivPlatformFailAllocation(0);
}

// A copy of the module whose embedded type library is spoilt: registration then takes the
// ".tlb" file beside it, and fails at that step when there is none.
TEST_F(Registration, TypeLibraryFallsBackToTheFileBesideTheModule)
{
    std::vector<uint8_t> module = ReadWholeFile(KIV_SERVER_MODULE);
    const std::string magic = "KIVTLB01";
    size_t spoilt = 0;
    // Every occurrence of the mark is spoilt, since the module may hold it more than once. Only
    // the first byte is overwritten, so the file keeps its length and offsets and still loads as a
    // library. The next search starts one byte further on.
    for (auto at = std::search(module.begin(), module.end(), magic.begin(), magic.end()); at != module.end();
         at = std::search(at + 1, module.end(), magic.begin(), magic.end())) {
        *at = 'X';
        ++spoilt;
    }
    // If no mark were found, the copy would still carry a good type library and the test would
    // pass over the fallback without using it.
    ASSERT_GT(spoilt, 0u);
    TempDir dir;
    const std::string copy = RealPath(dir.Write("KIVFileLib2.so", module));
    const std::string folder = copy.substr(0, copy.rfind('/'));

    EXPECT_EQ(5, WaitExit(StartRegsvrOn(copy)));
    // The two scripts ran before the failing step and stay; nothing after it ran.
    EXPECT_EQ((std::vector<std::string>{"AppID", "CLSID", "KIVFileLib2.KIVFile", "KIVFileLib2.KIVFile.1"}),
              SubkeyNames(HKEY_CLASSES_ROOT, u""));
    // The proxy/stub class {AFCEFE85-...} is absent because its registration comes after the type
    // library step.
    EXPECT_EQ((std::vector<std::string>{"{1749F7FC-6691-42DB-A9A5-4E9802D18E26}"}),
              SubkeyNames(HKEY_CLASSES_ROOT, u"CLSID"));

    dir.Write("KIVFileLib2.tlb", ReadWholeFile(KIV_TLB_FILE));
    ASSERT_EQ(0, WaitExit(StartRegsvrOn(copy)));
    const std::u16string version = u"TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1";
    // The type library entry names the ".tlb" file, while InprocServer32 still names the module
    // copy. Both live in the same folder, which is also the help directory.
    EXPECT_EQ(folder + "/KIVFileLib2.tlb", GetString(HKEY_CLASSES_ROOT, version + u"\\0\\win64", u""));
    EXPECT_EQ(folder, GetString(HKEY_CLASSES_ROOT, version + u"\\HELPDIR", u""));
    EXPECT_EQ(copy, GetString(HKEY_CLASSES_ROOT, u"CLSID\\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\\InprocServer32", u""));
    // One unregistration clears everything, including what the first, failed run had left.
    ASSERT_EQ(0, WaitExit(StartRegsvr({"/u"}, copy)));
    EXPECT_EQ(kUnregistered, m_registry.Text());
}

// The module called in this process: per-user registration, and a failing step that ends
// the sequence with the thread's locale given back.
class InProcessRegistration : public Registration {
protected:
    void SetUp() override
    {
        Registration::SetUp();
        // This load keeps the module in the process for the whole test, so the two function
        // pointers stay valid until TearDown frees it. A failed assertion here skips the test
        // body.
        m_module = LoadLibraryA(KIV_SERVER_MODULE);
        ASSERT_NE(nullptr, m_module);
        m_register = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m_module, "DllRegisterServer"));
        m_unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m_module, "DllUnregisterServer"));
    }
    void TearDown() override
    {
        // The per-user setting belongs to the process and not to the fixture, so it is switched
        // off here even when a test has failed.
        KivPlatformSetPerUserRegistration(FALSE);
        FreeLibrary(m_module);
        Registration::TearDown();
    }
    HMODULE m_module = nullptr;
    HRESULT (*m_register)() = nullptr;
    HRESULT (*m_unregister)() = nullptr;
};

TEST_F(InProcessRegistration, PerUserModeRegistersForTheUserOnly)
{
    ASSERT_EQ(S_OK, KivPlatformSetPerUserRegistration(TRUE));
    ASSERT_EQ(S_OK, m_register());
    const std::string text = m_registry.Text();
    // Every key line moves from one root to the other. Since the whole store is compared, this
    // also shows that nothing was written for the machine.
    EXPECT_EQ(ReplaceAll(Expected(kRegistered), "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"), text);
    ASSERT_EQ(S_OK, m_unregister());
    EXPECT_EQ(ReplaceAll(kUnregistered, "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"), m_registry.Text());
}

TEST_F(InProcessRegistration, FirstFailingStepEndsUnregistration)
{
    ASSERT_EQ(S_OK, m_register());
    // Without its type library key, the unregistration succeeds in its first step and fails in the
    // next, which leaves the later steps to be checked.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}"));
    // 0x0407 is set only to be recognised afterwards: if the call changed the thread's locale and
    // did not restore it on its failing path, the check below would see another value.
    SetThreadLocale(0x0407);
    EXPECT_EQ(TYPE_E_REGISTRYACCESS, m_unregister());
    EXPECT_EQ(0x0407u, GetThreadLocale());
    SetThreadLocale(LOCALE_USER_DEFAULT);
    // Script 103 ran; the AppID script and the proxy/stub removal did not.
    EXPECT_EQ((std::vector<std::string>{"{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}"}),
              SubkeyNames(HKEY_CLASSES_ROOT, u"CLSID"));
    // "<error 2>" is how GetString reports a key that is not there, 2 being ERROR_FILE_NOT_FOUND.
    // The ProgID key is gone, while the AppID and interface keys below are still readable.
    EXPECT_EQ("<error 2>", GetString(HKEY_CLASSES_ROOT, u"KIVFileLib2.KIVFile", u""));
    EXPECT_EQ("KIVFileLib2", GetString(HKEY_CLASSES_ROOT, u"AppID\\{68F1D6B7-551D-469D-B200-4086179159C5}", u""));
    EXPECT_EQ("IKIVFile", GetString(HKEY_CLASSES_ROOT, u"Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}", u""));
}

TEST_F(InProcessRegistration, FirstFailingStepEndsRegistration)
{
    // A store that cannot be written fails the first script; nothing after it runs.
    m_registry.Write("KIVFileLib2 registry 1\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\AppID]\n\"x\"=bad\n");
    SetThreadLocale(0x0407);
    // The store's own error code reaches the caller as an HRESULT, and the thread's locale is
    // restored on this path too.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), m_register());
    EXPECT_EQ(0x0407u, GetThreadLocale());
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

// Several processes register and unregister against one store at once. Each run holds the
// store for all its steps, so after every call the store holds this server's whole
// registration or none of it, never a part, and no call fails because another process's
// ForceRemove or unregistration fell between its steps. The one failure left is that of a
// single process too: an unregistration that finds nothing registered fails at the type
// library (and changes nothing).
TEST_F(Registration, ConcurrentRegistrationsAndUnregistrationsNeverInterleave)
{
    // Built before the fork, so that each child has its own copy to compare with.
    const std::string registered = Expected(kRegistered);
    const int kProcesses = 6;
    const int kCalls = 16;
    TempDir reports;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // A child goes on inside this test body and must never return to googletest, so each of
        // its paths ends in finish.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child > 0) {
            children.push_back(child);
            continue;
        }
        // The child: its counts, or its first problem, go to its report file; its exit status
        // says whether there was a problem.
        const auto finish = [&](int status, const std::string& report) {
            std::ofstream(reports.File("child" + std::to_string(p))) << report;
            _exit(status);
        };
        CoInitialize(nullptr);
        HMODULE module = LoadLibraryA(KIV_SERVER_MODULE);
        auto doRegister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        auto doUnregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
        if (doRegister == nullptr || doUnregister == nullptr) finish(1, "the module does not load");
        int registrations = 0, unregistrations = 0, nothingToUnregister = 0;
        for (int call = 0; call < kCalls; ++call) {
            // Each process has its own mix of the two, so that they meet in every order.
            const bool registering = ((call * 7 + p * 3) % 5) < 3;
            const std::string what = std::string(registering ? "registration " : "unregistration ") +
                                     std::to_string(call);
            const HRESULT hr = registering ? doRegister() : doUnregister();
            if (SUCCEEDED(hr)) {
                ++(registering ? registrations : unregistrations);
            } else if (!registering && hr == TYPE_E_REGISTRYACCESS) {
                ++nothingToUnregister;
            } else {
                // The HRESULT is widened with its sign to 64 bits; the mask cuts it back, so
                // E_FAIL is reported as 2147500037.
                finish(1, what + " failed: " + std::to_string(static_cast<unsigned long>(hr) & 0xFFFFFFFFul));
            }
            // The store as it is between two runs: read while no run can change it.
            if (FAILED(KivRegistrarBeginExclusive())) finish(1, "the store cannot be held");
            const std::string text = m_registry.Text();
            KivRegistrarEndExclusive();
            // "<missing>" stands for a store file that does not exist yet, as when the first run
            // of all is an unregistration that finds nothing.
            if (text != registered && text != kUnregistered && text != "<missing>") {
                finish(1, "after " + what + " the store holds a part of a registration:\n" + text);
            }
        }
        finish(0, std::to_string(registrations) + " " + std::to_string(unregistrations) + " " +
                      std::to_string(nothingToUnregister));
    }
    int registrations = 0, unregistrations = 0, nothingToUnregister = 0;
    for (size_t p = 0; p < children.size(); ++p) {
        const int status = WaitExit(children[p]);
        // The report is read only after its child has ended, so it is complete. Children that
        // failed add nothing to the totals, and the sum check below fails for them as well.
        const std::vector<uint8_t> bytes = ReadWholeFile(reports.File("child" + std::to_string(p)));
        const std::string report(bytes.begin(), bytes.end());
        EXPECT_EQ(0, status) << "process " << p << ": " << report;
        int r = 0, u = 0, n = 0;
        if (status == 0 && std::sscanf(report.c_str(), "%d %d %d", &r, &u, &n) == 3) {
            registrations += r;
            unregistrations += u;
            nothingToUnregister += n;
        }
    }
    // Both kinds of run succeeded, many times over.
    EXPECT_EQ(kProcesses * kCalls, registrations + unregistrations + nothingToUnregister);
    EXPECT_GT(registrations, kProcesses);
    EXPECT_GT(unregistrations, 0);
}

}  // namespace
