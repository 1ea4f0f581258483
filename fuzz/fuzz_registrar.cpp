// Fuzz target: arbitrary text run by the registrar, registering and then unregistering.
#include <kiv_registrar.h>

#include <cstdio>

#include "fuzz_shared.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    UsePrivateRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string script = WidenUtf8(data, size);
    const KivRegistrarReplacement replacements[] = {{u"MODULE", u"/opt/kiv/KIVFileLib2.so"},
                                                    {u"APPID", u"{68F1D6B7-551D-469D-B200-4086179159C5}"}};
    KivRegistrarRunScript(script.c_str(), TRUE, replacements, 2);
    KivRegistrarRunScript(script.c_str(), FALSE, replacements, 2);
    return 0;
}
