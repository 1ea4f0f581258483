// Fuzz target: arbitrary text run by the registrar, registering and then unregistering.
#include <kiv_registrar.h>

#include <cstdio>
#include <string>

#include "fuzz_shared.h"

namespace {

std::string g_storePath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_storePath = UsePrivateRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string script = WidenUtf8(data, size);
    const KivRegistrarReplacement replacements[] = {{u"MODULE", u"/opt/kiv/KIVFileLib2.so"},
                                                    {u"APPID", u"{68F1D6B7-551D-469D-B200-4086179159C5}"}};
    KivRegistrarRunScript(script.c_str(), TRUE, replacements, 2);
    KivRegistrarRunScript(script.c_str(), FALSE, replacements, 2);
    // Unregistering leaves what a script cannot name again (keys made under a "NoRemove"
    // parent, values of odd names); each input starts from an empty store, so the store does
    // not grow over a campaign and slow every later input.
    std::remove(g_storePath.c_str());
    return 0;
}
