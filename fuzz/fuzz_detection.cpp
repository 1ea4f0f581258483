// Fuzz target: arbitrary bytes opened as a ".dat" file through IKIVFile.
#include "kivfile_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunKIVFileInput(data, size, ".dat");
    return 0;
}
