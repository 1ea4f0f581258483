// The server module loaded by its path, as the COM runtime loads it: its exports, its class
// factory, its unload rule and its resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <KIVFileLib2.h>
#include <oleauto_typelib_registration.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv_client.h"
#include "registry_test_support.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFunction)(void);

// Takes one reference on the module before each test and gives it back afterwards. Objects and
// server locks a test takes must be gone by its end, because the tests ask DllCanUnloadNow for
// exact answers and one of them needs the module to leave the process.
class ServerModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryA(KIV_SERVER_MODULE);
        ASSERT_NE(nullptr, m_module);
        m_getClassObject = reinterpret_cast<GetClassObjectFunction>(GetProcAddress(m_module, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(GetProcAddress(m_module, "DllCanUnloadNow"));
        ASSERT_NE(nullptr, m_getClassObject);
        ASSERT_NE(nullptr, m_canUnloadNow);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, so the handle may still be null
        // here.
        if (m_module != nullptr) FreeLibrary(m_module);
    }

    // The caller owns the returned reference and must release it. A failure is recorded with
    // EXPECT because an ASSERT cannot return from a function that has a result.
    IClassFactory* Factory()
    {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, m_getClassObject(CLSID_KIVFile, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        return factory;
    }

    HMODULE m_module = nullptr;
    GetClassObjectFunction m_getClassObject = nullptr;
    CanUnloadNowFunction m_canUnloadNow = nullptr;
};

// An outer object that counts its references and hands every other request to the inner one.
class Outer final : public IUnknown {
public:
    // IUnknown has to be answered here and not by the inner object, since COM identity requires
    // one IUnknown pointer for the whole aggregate. Other interfaces need inner to be set first.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Reaching zero deletes nothing, because the test keeps this object on its stack; the count is
    // only there to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    // The inner object's own IUnknown, filled by CreateInstance. The test releases it by hand, as
    // this class has no destructor that would.
    IUnknown* inner = nullptr;
    ULONG references = 1;
};

TEST_F(ServerModule, ExportsOnlyTheFourEntryPointsAndItsResourceTable)
{
    // DllGetClassObject and DllCanUnloadNow were already looked up by SetUp, so only the other two
    // entry points and the resource table remain to be checked.
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "KivModuleResources"})
        EXPECT_NE(nullptr, GetProcAddress(m_module, name)) << name;
    for (const char* name : {"LockModule", "ModuleLockCount", "DllMain", "PrxDllGetClassObject"})
        EXPECT_EQ(nullptr, GetProcAddress(m_module, name)) << name;
}

TEST_F(ServerModule, HandsOutOneCachedFactory)
{
    IClassFactory* first = Factory();
    IUnknown* second = nullptr;
    ASSERT_EQ(S_OK, m_getClassObject(CLSID_KIVFile, IID_IUnknown, reinterpret_cast<void**>(&second)));
    EXPECT_EQ(static_cast<IUnknown*>(first), second);
    second->Release();
    first->Release();
    // Still the same after every reference the client held is gone: the module keeps it.
    IClassFactory* third = Factory();
    EXPECT_EQ(first, third);
    third->Release();

    // Starts from a non-null value so that the check below proves the failing call cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, m_getClassObject(LIBID_KIVFileLib2Lib, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, m_getClassObject(CLSID_KIVFile, IID_IClassFactory, nullptr));
    EXPECT_EQ(E_NOINTERFACE, m_getClassObject(CLSID_KIVFile, IID_IKIVFile, &out));
    EXPECT_EQ(nullptr, out);

    // The proxy/stub answers its own class id, the interface's IID.
    IUnknown* proxyFactory = nullptr;
    ASSERT_EQ(S_OK, m_getClassObject(IID_IKIVFile, IID_IUnknown, reinterpret_cast<void**>(&proxyFactory)));
    // A reference to the proxy's factory holds the module, unlike one to the class's cached
    // factory, so the answer changes from S_FALSE to S_OK with the release.
    EXPECT_EQ(S_FALSE, m_canUnloadNow());
    proxyFactory->Release();
    EXPECT_EQ(S_OK, m_canUnloadNow());
}

TEST_F(ServerModule, CreatesPlainAndAggregatedObjects)
{
    IClassFactory* factory = Factory();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IKIVFile, nullptr));
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, m_canUnloadNow()) << "an object that lacks the interface is destroyed again";

    Outer outer;
    out = reinterpret_cast<void*>(1);
    // An aggregated object may only be requested as IUnknown, so asking for IID_IKIVFile with an
    // outer object fails. The outer count staying at 1 shows that the failed attempt kept no
    // reference.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_IKIVFile, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1u, outer.references);

    // With IID_IUnknown the client gets the inner object's own IUnknown, whose count is separate
    // from the outer one and controls the inner object's life.
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
    IKIVFile* aggregated = nullptr;
    ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IKIVFile, reinterpret_cast<void**>(&aggregated)));
    EXPECT_EQ(2u, outer.references) << "the aggregated object counts its references on the outer object";
    IUnknown* identity = nullptr;
    // The request travels from the aggregated interface to Outer::QueryInterface, which returns
    // itself. The outer count goes from 2 to 3 here, and the two releases below bring it back to
    // 1.
    ASSERT_EQ(S_OK, aggregated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    aggregated->Release();
    EXPECT_EQ(1u, outer.references);
    EXPECT_EQ(S_FALSE, m_canUnloadNow());
    // The last reference to the inner object, so it is destroyed here. Interfaces obtained from it
    // had to be released before, as they count on the outer object.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(S_OK, m_canUnloadNow());

    IKIVFile* plain = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&plain)));
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, plain->GetLastError(&text));
    // The client owns the returned string; SysFreeString also accepts null.
    SysFreeString(text);
    EXPECT_EQ(E_FAIL, plain->ReadDataRecord(nullptr, nullptr)) << "no file is open";
    plain->Release();
    factory->Release();
}

TEST_F(ServerModule, UnloadsOnlyWithoutObjectsAndServerLocks)
{
    IClassFactory* factory = Factory();
    EXPECT_EQ(S_OK, m_canUnloadNow()) << "a factory alone does not hold the module";
    IKIVFile* first = nullptr;
    IKIVFile* second = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&first)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&second)));
    EXPECT_EQ(S_FALSE, m_canUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    first->Release();
    second->Release();
    EXPECT_EQ(S_FALSE, m_canUnloadNow()) << "the LockServer lock is still held";
    // Locks are counted and not just switched on and off: the count goes 1, 2, 1 here, so one
    // LockServer(FALSE) still leaves the module held and the next one frees it.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_FALSE, m_canUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, m_canUnloadNow());
    factory->Release();
}

TEST_F(ServerModule, FactoryIsMadeOnceWhenThreadsAskTogether)
{
    // A fresh copy of the module, so that no factory exists yet.
    FreeLibrary(m_module);
    // Cleared so that TearDown does not free the module a second time if the assertion below ends
    // the test.
    m_module = nullptr;
    // RTLD_NOLOAD only returns a handle for a library that is already loaded, so null proves that
    // the module has left the process and its next load starts with fresh state.
    ASSERT_EQ(nullptr, dlopen(KIV_SERVER_MODULE, RTLD_NOLOAD | RTLD_LAZY)) << "another test kept the module loaded";
    SetUp();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<IClassFactory*> factories(kThreads, nullptr);
    // Holds the threads back until all of them have been created, which makes their first requests
    // likely to overlap.
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Each thread writes only its own element of a vector that was sized beforehand, so
            // the results need no lock; they are read after the joins.
            m_getClassObject(CLSID_KIVFile, IID_IClassFactory, reinterpret_cast<void**>(&factories[i]));
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (IClassFactory* factory : factories) {
        ASSERT_NE(nullptr, factory);
        EXPECT_EQ(factories[0], factory);
    }
    // Every thread received a reference of its own to the same factory, so there are as many
    // releases as threads.
    for (IClassFactory* factory : factories) factory->Release();
}

TEST_F(ServerModule, CarriesItsResources)
{
    WCHAR text[64];
    // The result counts characters without the terminator. Below, a buffer of 5 has room for 4
    // characters and the terminator.
    EXPECT_EQ(11, LoadStringW(m_module, 100, text, 64));
    EXPECT_EQ("KIVFileLib2", Utf8(std::u16string(text)));
    EXPECT_EQ(4, LoadStringW(m_module, 100, text, 5)) << "cut to the buffer";
    EXPECT_EQ("KIVF", Utf8(std::u16string(text)));
    EXPECT_EQ(0, LoadStringW(m_module, 101, text, 64));
    EXPECT_EQ(0, LoadStringW(nullptr, 100, text, 64)) << "the test program has no string table";

    for (UINT id : {101u, 103u}) {
        HRSRC script = FindResourceW(m_module, MAKEINTRESOURCEW(id), u"registry");
        ASSERT_NE(nullptr, script);
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(m_module, script)));
        // Compares exactly the seven characters of the expected start, as resource bytes need not
        // end in a terminator.
        EXPECT_EQ(0, std::strncmp(bytes, "HKCR\n{\n", 7));
    }
    // "#101" is the text form of the integer id 101. The type is found in upper case here and in
    // lower case above, so its case does not matter.
    EXPECT_NE(nullptr, FindResourceW(m_module, u"#101", u"REGISTRY"));
    // A missing name within an existing type and a missing type give different errors. Each is
    // read directly after its lookup, before another call can replace it.
    EXPECT_EQ(nullptr, FindResourceW(m_module, MAKEINTRESOURCEW(102), u"REGISTRY"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, FindResourceW(m_module, MAKEINTRESOURCEW(1), u"NOSUCHTYPE"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
    EXPECT_NE(nullptr, FindResourceW(m_module, MAKEINTRESOURCEW(2), RT_MANIFEST));

    // The fixed part of the version resource: 2.12.0.0, a DLL; the translation is U.S. English, 1252.
    HRSRC version = FindResourceW(m_module, MAKEINTRESOURCEW(1), RT_VERSION);
    ASSERT_NE(nullptr, version);
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(m_module, version)));
    const DWORD size = SizeofResource(m_module, version);
    // 92 bytes are the header of three words (6), the key of 15 characters with its terminator
    // (32), padding to offset 40 and the fixed part (52). The reads at fixed offsets below depend
    // on this minimum.
    ASSERT_GT(size, 92u);
    auto dword = [bytes](size_t at) { DWORD v; std::memcpy(&v, bytes + at, 4); return v; };
    // The first word of a version block is its own length, and for the root block that is the
    // whole resource.
    EXPECT_EQ(size, static_cast<DWORD>(bytes[0] | (bytes[1] << 8)));
    EXPECT_EQ(u"VS_VERSION_INFO", std::u16string(reinterpret_cast<const char16_t*>(bytes + 6), 15));
    EXPECT_EQ(0xFEEF04BDu, dword(40));
    // Offsets count from the fixed part at 40: the file version is at +8 and +12, the file type at
    // +36. 0x0002000C holds 2 in the high word and 12 in the low word, hence 2.12.
    EXPECT_EQ(0x0002000Cu, dword(48));
    EXPECT_EQ(0u, dword(52));
    EXPECT_EQ(2u, dword(76));
    // The translation closes the resource: the low word 0x0409 is the language and the high word
    // 0x04E4 is 1252, the code page.
    EXPECT_EQ(0x04E40409u, dword(size - 4));
    const std::u16string all(reinterpret_cast<const char16_t*>(bytes), size / 2);
    // The lengths are given because the entries contain null characters, where a plain literal
    // would be cut. FileVersion has two: its terminator and one of padding, since 6 header bytes
    // and 24 key bytes end at 30 and the value starts at 32. "\000" uses all three octal digits so
    // that the following 2 stays a character.
    for (const std::u16string& entry : {std::u16string(u"InternalName\0KIVFileLib2.dll", 28),
                                        std::u16string(u"OriginalFilename\0KIVFileLib2.dll", 32),
                                        std::u16string(u"FileVersion\0\0002.12.0", 19), std::u16string(u"040904E4")})
        EXPECT_NE(std::u16string::npos, all.find(entry)) << Utf8(entry);

    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(m_module, path, 4096);
    // The expected path is resolved too, so a module path that leads through a link still compares
    // equal.
    EXPECT_EQ(RealPath(KIV_SERVER_MODULE), Utf8(std::u16string(path, length)));
}

// The version resource as the version API reads it from the module file: the fixed part,
// the translation and the texts by path; damaged copies give no value and are never read past
// their blocks.
TEST_F(ServerModule, VersionApiReadsTheVersionResource)
{
    const std::u16string path = Utf16(KIV_SERVER_MODULE);
    // A non-zero start shows that the call sets the handle to zero.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    EXPECT_EQ(0u, handle);
    ASSERT_GT(size, 92u);
    std::vector<BYTE> info(size);
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, info.data()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    void* value = nullptr;
    UINT length = 0;
    // The returned pointer leads into info, so the buffer must outlive every use of value.
    ASSERT_TRUE(VerQueryValueW(info.data(), u"\\", &value, &length));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(static_cast<DWORD>(VS_FFI_SIGNATURE), fixed->dwSignature);
    EXPECT_EQ(0x0002000Cu, fixed->dwProductVersionMS);
    EXPECT_EQ(0u, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
    ASSERT_TRUE(VerQueryValueW(info.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // For the translation the length is in bytes, two words of 2 each; for the texts below it is
    // in characters.
    ASSERT_EQ(4u, length);
    const WORD* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(0x0409, translation[0]);
    EXPECT_EQ(1252, translation[1]);
    struct Text {
        const char16_t* path;
        const char16_t* text;
    };
    // The three paths also cover other letter case and a missing leading backslash.
    for (const Text& t : {Text{u"\\StringFileInfo\\040904E4\\ProductVersion", u"2.12.0"},
                          Text{u"\\stringfileinfo\\040904e4\\fileversion", u"2.12.0"},
                          Text{u"StringFileInfo\\040904E4\\OriginalFilename", u"KIVFileLib2.dll"}}) {
        ASSERT_TRUE(VerQueryValueW(info.data(), t.path, &value, &length)) << Utf8(t.path);
        EXPECT_EQ(std::u16string(t.text), std::u16string(static_cast<const char16_t*>(value))) << Utf8(t.path);
        // The length includes the terminator: "2.12.0" gives 7.
        EXPECT_EQ(std::char_traits<char16_t>::length(t.text) + 1, length) << Utf8(t.path);
    }
    // A language table that does not exist, a key that is only the beginning of a real one, and a
    // path that continues below a value. The pointer left by the texts above must be cleared.
    for (const char16_t* missing : {u"\\StringFileInfo\\04090000\\ProductVersion", u"\\VarFileInfo\\Translatio",
                                    u"\\StringFileInfo\\040904E4\\ProductVersion\\More"}) {
        EXPECT_FALSE(VerQueryValueW(info.data(), missing, &value, &length)) << Utf8(missing);
        EXPECT_EQ(nullptr, value);
    }

    // Damaged copies: each is held in a buffer of exactly its own bytes, so that a read past
    // a block shows under the address sanitizer.
    struct Damage {
        const char* what;
        size_t at;     // the word changed
        // Written low byte first over the two bytes at that offset.
        WORD word;
    };
    const size_t stringsAt = 92;  // StringFileInfo follows the 52-byte fixed part
    // Offset 0 is the root's length, 2 its value's length, and stringsAt the first child's length.
    // A header takes 6 bytes, so lengths of 4 and 2 are too short for one. A root of 36 bytes ends
    // right after the key's 15 characters (6 + 30), before the terminator.
    const Damage damages[] = {
        {"the root shorter than its header", 0, 4},
        {"the root's value longer than the root", 2, 0xFFFF},
        {"a child longer than its parent", stringsAt, 0xFFF0},
        {"a child too short for its header", stringsAt, 2},
        {"a key without its terminator", 0, 36},
    };
    for (const Damage& d : damages) {
        // A new copy each time, so that the damages do not add up.
        std::vector<BYTE> damaged(info.begin(), info.end());
        damaged[d.at] = static_cast<BYTE>(d.word);
        damaged[d.at + 1] = static_cast<BYTE>(d.word >> 8);
        // The buffer takes the length that the root now claims, at most what there is and at least
        // the 6 header bytes: a claimed 4 gives 6 bytes and 36 gives 36. Damage elsewhere leaves
        // the root's length as it was.
        const size_t bytes = std::min<size_t>(damaged.size(), std::max<WORD>(damaged[0] | (damaged[1] << 8), 6));
        std::unique_ptr<BYTE[]> exact(new BYTE[bytes]);
        std::memcpy(exact.get(), damaged.data(), bytes);
        EXPECT_FALSE(VerQueryValueW(exact.get(), u"\\StringFileInfo\\040904E4\\ProductVersion", &value, &length)) << d.what;
    }

    // A file that is missing, and a module without a version resource.
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(u"/no/such/module.so", &handle));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(Utf16(KIV_PLATFORM_LIBRARY).c_str(), &handle));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
}

TEST_F(ServerModule, TypeLibraryLoadsFromTheModule)
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it, so this test needs no registry store
    // of its own.
    ASSERT_EQ(S_OK, LoadTypeLibEx(Utf16(KIV_SERVER_MODULE).c_str(), REGKIND_NONE, &library));
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&attr));
    EXPECT_EQ(LIBID_KIVFileLib2Lib, attr->guid);
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(1, attr->wMinorVerNum);
    // The attributes belong to the library and go back to it before its release.
    library->ReleaseTLibAttr(attr);
    library->Release();

    // Resource 2 does not exist; neither does a type library in the test program's own file.
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLibEx(Utf16(std::string(KIV_SERVER_MODULE) + "\\2").c_str(),
                                                    REGKIND_NONE, &library));
    // The pointer still held the released library before the failed call, so null shows that the
    // call cleared it.
    EXPECT_EQ(nullptr, library);
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLibEx(u"/proc/self/exe", REGKIND_NONE, &library));
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLibEx(u"/no/such/file.tlb", REGKIND_NONE, &library));
}

}  // namespace
