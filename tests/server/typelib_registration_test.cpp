// Type libraries loaded from their file and registered, looked up and unregistered.
#include <gtest/gtest.h>

#include <windows.h>

#include <KIVFileLib2.h>
#include <oleauto_typelib_registration.h>

#include "kiv_client.h"
#include "registry_test_support.h"

namespace {

// Calls the type library functions directly on a registry file, without the server module. The
// tests load the library from its file, compare the keys it writes, then look it up and remove it
// by version and locale. Each registry test makes its own RegistryFile first, so that the calls
// after it work on that store. The two keys here are relative to HKEY_CLASSES_ROOT, or to
// Software\Classes below a user's or the machine's root.
const char16_t kLibKey[] = u"TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}";
const char16_t kInterfaceKey[] = u"Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}";

// Gives the path or "<hr n>" in one string, so that a table of cases can expect either. The text
// is made before the BSTR is freed, and SysFreeString accepts the null that a failed lookup
// leaves.
std::string QueryPath(WORD major, WORD minor, LCID lcid)
{
    BSTR path = nullptr;
    const HRESULT hr = QueryPathOfRegTypeLib(LIBID_KIVFileLib2Lib, major, minor, lcid, &path);
    const std::string text = SUCCEEDED(hr) ? Utf8(path) : "<hr " + std::to_string(hr) + ">";
    SysFreeString(path);
    return text;
}

TEST(TypeLibRegistration, RegistersTheFileItWasLoadedFrom)
{
    RegistryFile registry;
    const std::string file = RealPath(KIV_TLB_FILE);
    const std::string folder = file.substr(0, file.rfind('/'));
    ITypeLib* library = nullptr;
    // Loads and registers in one call. The path is resolved first because the file and its folder
    // appear literally in the text compared below.
    ASSERT_EQ(S_OK, LoadTypeLibEx(Utf16(file).c_str(), REGKIND_REGISTER, &library));
    // Registering the library alone names the general automation marshaller in ProxyStubClsid32
    // and writes neither NumMethods nor class keys; those come from a full registration of the
    // server.
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}]\n"
              "@=\"IKIVFile\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\ProxyStubClsid]\n"
              "@=\"{00020424-0000-0000-C000-000000000046}\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\ProxyStubClsid32]\n"
              "@=\"{00020424-0000-0000-C000-000000000046}\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\\TypeLib]\n"
              "@=\"{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\"\n"
              "\"Version\"=\"1.1\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1]\n"
              "@=\"KIV Data File Library 2\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\0]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\0\\win64]\n"
              "@=\"" + file + "\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\FLAGS]\n"
              "@=\"8\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}\\1.1\\HELPDIR]\n"
              "@=\"" + folder + "\"\n",
              registry.Text());

    // Another locale of the same version keeps the version key when this one goes.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, std::u16string(kLibKey) + u"\\1.1\\407\\win64", u"", u"/de"));
    // Removes only the entry of locale 0. FLAGS and HELPDIR belong to the version and stay while
    // locale 407 is left, but the interface key goes at once.
    EXPECT_EQ(S_OK, UnRegisterTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0, SYS_WIN64));
    EXPECT_EQ((std::vector<std::string>{"407", "FLAGS", "HELPDIR"}), SubkeyNames(HKEY_CLASSES_ROOT, std::u16string(kLibKey) + u"\\1.1"));
    EXPECT_EQ("<error 2>", GetString(HKEY_CLASSES_ROOT, kInterfaceKey, u""));
    // The entry for locale 0 is already gone, so the same call now fails.
    EXPECT_EQ(TYPE_E_REGISTRYACCESS, UnRegisterTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0, SYS_WIN64));
    // The key name is the locale in hexadecimal, so 0x407 finds "407". It is the last locale, and
    // with it the version key and the library key go too.
    EXPECT_EQ(S_OK, UnRegisterTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0x407, SYS_WIN64));
    EXPECT_EQ((std::vector<std::string>{}), SubkeyNames(HKEY_CLASSES_ROOT, u"TypeLib"));

    // For one user: below HKCU, with the help directory given.
    OLECHAR help[] = u"/help";
    // The function takes non-const strings, so both the path and the help directory are passed
    // from writable storage.
    std::u16string path = Utf16(file);
    ASSERT_EQ(S_OK, RegisterTypeLibForUser(library, &path[0], help));
    EXPECT_EQ("/help", GetString(HKEY_CURRENT_USER, u"Software\\Classes\\TypeLib\\{131E446A-F4B1-4558-AEDC-"
                                                    u"9ACB87BC9838}\\1.1\\HELPDIR", u""));
    // The machine's interface key was removed above and must not come back through a registration
    // for one user.
    EXPECT_EQ("<error 2>", GetString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Interface\\{AFCEFE85-5F26-4300-BBB2-"
                                                         u"6FF55E5C9553}", u""));
    // An interface key that another library has taken over since stays.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CURRENT_USER, u"Software\\Classes\\" + std::u16string(kInterfaceKey) +
                                                              u"\\TypeLib", u"", u"{00000000-0000-0000-0000-000000000001}"));
    // The library's own keys go, but the interface key now names another library and is kept.
    // HKEY_CLASSES_ROOT shows the user's keys as well, so it can be read from there.
    EXPECT_EQ(S_OK, UnRegisterTypeLibForUser(LIBID_KIVFileLib2Lib, 1, 1, 0, SYS_WIN64));
    EXPECT_EQ("IKIVFile", GetString(HKEY_CLASSES_ROOT, kInterfaceKey, u""));
    EXPECT_EQ((std::vector<std::string>{}), SubkeyNames(HKEY_CLASSES_ROOT, u"TypeLib"));
    library->Release();
}

// Fills the store with versions that differ in minor number, locale and platform entry, then asks
// for each kind of match and miss.
TEST(TypeLibRegistration, LookupPicksTheBestVersionAndLocale)
{
    RegistryFile registry;
    const std::u16string lib = kLibKey;
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, lib + u"\\1.3\\0\\win64", u"", u"/v13"));
    // Version numbers in key names are hexadecimal, so 1.a is minor 10 and beats 1.3 when 1.0 is
    // asked for.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, lib + u"\\1.a\\0\\win32", u"", u"/v1a-32"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, lib + u"\\2.0\\7\\win64", u"", u"/v20-german"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, lib + u"\\3.0\\FLAGS", u"", u"0"));
    // A key whose name is no version number must be passed over without disturbing the lookup.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, lib + u"\\x.y\\0\\win64", u"", u"/junk"));
    struct Case {
        WORD major, minor;
        LCID lcid;
        const char* path;
    };
    // -2147319779 is TYPE_E_LIBNOTREGISTERED. Locale 0x407 has primary language 7, which matches
    // the key "7" under 2.0; 0x409 has primary language 9 and finds neither that nor a neutral
    // entry.
    const Case cases[] = {
        {1, 0, 0, "/v1a-32"},           // the highest minor version, in its 32-bit entry
        {1, 0xa, 0x409, "/v1a-32"},     // locale falls back to neutral
        {1, 0xb, 0, "<hr -2147319779>"},
        {2, 0, 0x407, "/v20-german"},   // through the primary language
        {2, 0, 0x409, "<hr -2147319779>"},
        {3, 0, 0, "<hr -2147319779>"},  // a version with no locale entry
        {4, 0, 0, "<hr -2147319779>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, QueryPath(c.major, c.minor, c.lcid)) << c.major << "." << c.minor;
    ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
    // The lookup succeeds with "/v1a-32", but there is no such file, so the error is about loading
    // and not about registration. The dummy pointer must be cleared.
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadRegTypeLib(LIBID_KIVFileLib2Lib, 1, 0, 0, &library));
    EXPECT_EQ(nullptr, library);
}

TEST(TypeLibRegistration, DamagedTypeLibraryFilesDoNotLoad)
{
    TempDir dir;
    const std::vector<uint8_t> good = ReadWholeFile(KIV_TLB_FILE);
    // Makes sure that half of the file is still a real piece of it, so that the cut case differs
    // from the empty one.
    ASSERT_GT(good.size(), 16u);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"empty.tlb", {}},
        {"cut.tlb", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"elf.tlb", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0}},
    };
    for (const auto& file : files) {
        ITypeLib* library = nullptr;
        EXPECT_EQ(TYPE_E_CANTLOADLIBRARY, LoadTypeLibEx(Utf16(dir.Write(file.first, file.second)).c_str(),
                                                        REGKIND_NONE, &library))
            << file.first;
        EXPECT_EQ(nullptr, library);
    }
    // An intact copy in the same folder loads, so the refusals above come from the contents and
    // not from the place or the way the files were written.
    ITypeLib* library = nullptr;
    ASSERT_EQ(S_OK, LoadTypeLib(Utf16(dir.Write("copy.tlb", good)).c_str(), &library));
    library->Release();
}

}  // namespace
