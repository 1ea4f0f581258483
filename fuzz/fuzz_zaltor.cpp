// Fuzz target: arbitrary bytes opened as a ".eyd" file through IKIVFile.
#include "fuzz_shared.h"
#include "kivfile_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ScratchPath("input.eyd");
    RunKIVFileInput(data, size, path);
    return 0;
}
