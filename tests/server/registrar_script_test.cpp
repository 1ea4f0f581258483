// Registry scripts registered and unregistered, compared as whole store files.
#include <gtest/gtest.h>

#include <windows.h>

#include <kiv_registrar.h>

#include "kiv_client.h"
#include "registry_test_support.h"

namespace {

// The apostrophe in the MODULE text must arrive unchanged: replaced text is a value, not script in
// which a quote could end the string.
const KivRegistrarReplacement kReplacements[] = {{u"MODULE", u"/opt/kiv/Server's.so"}, {u"APPID", u"{APP}"}};

// Runs a script with both replacements. The count 2 is written out, so it has to change together
// with the array.
HRESULT RunScript(const char16_t* script, bool doRegister)
{
    return KivRegistrarRunScript(script, doRegister ? TRUE : FALSE, kReplacements, 2);
}

// Uses each value type (s, d, b, e), both escapes ('' for a quote, %% for a percent sign) and the
// three key prefixes. The last line shows that a script may hold several roots and that line
// breaks do not matter.
const char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"    NoRemove Shared\n"
    u"    {\n"
    u"        'Server.1' = s 'Server class'\n"
    u"        {\n"
    u"            val AppID = s '%APPID%'\n"
    u"            val Count = d '0x10'\n"
    u"            val Bytes = b '00ff'\n"
    u"            Path = e '%MODULE% 100%%'\n"
    u"        }\n"
    u"        ForceRemove {8F0C8B64-0000-4000-8000-000000000001} = s 'It''s whole'\n"
    u"        {\n"
    u"            InprocServer32 = s '%MODULE%'\n"
    u"            ForceRemove Programmable\n"
    u"        }\n"
    u"        Delete Obsolete\n"
    u"    }\n"
    u"}\n"
    u"HKLM { Software { Vendor { val Installed = d 1 } } }\n";

// Compares the whole store text, so an extra key fails the test just as a missing one does. HKCR
// keys land below HKEY_LOCAL_MACHINE\\Software\\Classes, and Count '0x10' is stored as dword
// 00000010.
TEST(RegistrarScript, RegistersKeysValuesAndReplacements)
{
    RegistryFile registry;
    // Two leftovers that registering has to clear: Delete removes Obsolete with its subkey Deep,
    // and ForceRemove empties the class key, Stale included, before it is filled again.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Shared\\Obsolete\\Deep", u"", u"old"));
    ASSERT_EQ(ERROR_SUCCESS,
              SetString(HKEY_CLASSES_ROOT, u"Shared\\{8F0C8B64-0000-4000-8000-000000000001}\\Stale", u"", u"old"));
    ASSERT_EQ(S_OK, RunScript(kScript, true));
    const std::string once = registry.Text();
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\Server.1]\n"
              "@=\"Server class\"\n"
              "\"AppID\"=\"{APP}\"\n"
              "\"Bytes\"=hex(3):00,ff\n"
              "\"Count\"=dword:00000010\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\Server.1\\Path]\n"
              "@=expand:\"/opt/kiv/Server's.so 100%\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\{8F0C8B64-0000-4000-8000-000000000001}]\n"
              "@=\"It's whole\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\{8F0C8B64-0000-4000-8000-000000000001}\\InprocServer32]\n"
              "@=\"/opt/kiv/Server's.so\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\{8F0C8B64-0000-4000-8000-000000000001}\\Programmable]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
              "\"Installed\"=dword:00000001\n",
              once);
    // Registering again over a finished registration must give the identical text.
    ASSERT_EQ(S_OK, RunScript(kScript, true));
    EXPECT_EQ(once, registry.Text());
}

// Unregistering takes away what the script added, but a plain key stays while it still has a
// subkey the script does not know.
TEST(RegistrarScript, UnregisterKeepsNoRemoveKeysAndKeysStillInUse)
{
    RegistryFile registry;
    ASSERT_EQ(S_OK, RunScript(kScript, true));
    // Keys of someone else below a plain key keep it; below a ForceRemove key they go with it.
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Shared\\Server.1\\Other", u"", u"kept"));
    ASSERT_EQ(ERROR_SUCCESS,
              SetString(HKEY_CLASSES_ROOT, u"Shared\\{8F0C8B64-0000-4000-8000-000000000001}\\Other", u"", u"gone"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(HKEY_CLASSES_ROOT, u"Shared\\Neighbour", u"", u"kept"));
    ASSERT_EQ(S_OK, RunScript(kScript, false));
    // Server.1 survives because of Other and keeps its default value, while its named values and
    // Path are gone. Shared stays through NoRemove, and Vendor goes with its value Installed.
    // Software is a plain key in the script too, but Classes still lies below it.
    EXPECT_EQ("KIVFileLib2 registry 1\n"
              "[HKEY_LOCAL_MACHINE\\Software]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared]\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\Neighbour]\n"
              "@=\"kept\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\Server.1]\n"
              "@=\"Server class\"\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Shared\\Server.1\\Other]\n"
              "@=\"kept\"\n",
              registry.Text());
    // Unregistering what is not there is no failure.
    RegistryFile empty;
    EXPECT_EQ(S_OK, RunScript(kScript, false));
    // Nothing was written either: unregistering from an absent store does not create one.
    EXPECT_EQ("<missing>", empty.Text());
}

// An error anywhere must leave no trace of the lines before it. In the first script A is complete
// before the missing brace is noticed, yet neither registering nor unregistering may touch the
// store.
TEST(RegistrarScript, MalformedScriptsChangeNothing)
{
    // Among the cases without a remark, 4294967296 is 2^32, one more than a DWORD holds; 'abc' has
    // half a byte left over; '%MODULE' never closes its name; and a key name may not contain a
    // backslash.
    const std::vector<std::u16string> scripts = {
        u"HKCR { A = s 'x' { B } ",                 // a brace left open
        u"HKCR { A } }",                            // one brace too many
        u"HKCR { A = s 'unterminated }",
        u"HKCR { A = q 'x' }",                      // unknown value type
        u"HKCR { A = s }",
        u"HKCR { val = s 'x' }",
        u"HKCR { A = d '12x' }",
        u"HKCR { A = d '4294967296' }",
        u"HKCR { A = b 'abc' }",
        u"HKCR { A = s '%UNKNOWN%' }",
        u"HKCR { A = s '%MODULE' }",
        u"HKEY_USERS { A }",
        u"HKCR A { }",
        u"HKCR { NoRemove }",
        u"HKCR { 'a\\b' }",
        u"{ A }",
    };
    for (const std::u16string& script : scripts) {
        SCOPED_TRACE(Utf8(script));
        // A new store for each script, so that a key left by one cannot be blamed on the next.
        RegistryFile registry;
        EXPECT_EQ(DISP_E_EXCEPTION, RunScript(script.c_str(), true));
        EXPECT_EQ(DISP_E_EXCEPTION, RunScript(script.c_str(), false));
        EXPECT_EQ("<missing>", registry.Text());
    }
}

// The script itself is valid here, so the store's own error comes back as an HRESULT instead of
// the DISP_E_EXCEPTION of a malformed script, and the damaged text is left for someone to repair.
TEST(RegistrarScript, ADamagedStoreFailsTheScript)
{
    RegistryFile registry;
    registry.Write("damaged\n");
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), RunScript(kScript, true));
    EXPECT_EQ("damaged\n", registry.Text());
}

}  // namespace
