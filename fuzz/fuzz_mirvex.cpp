// Fuzz target: a Mirvex file opened as a ".dat" file through IKIVFile. An input is the file's
// bytes, or a fixture plan that our writers turn into the file (see fixture_plans.h); the
// custom mutator edits plans field by field and mutates bytes alongside.
#include <vector>

#include "fixture_plans.h"
#include "fuzz_shared.h"
#include "kivfile_fuzz_driver.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return MutatePlanInput(data, size, maxSize, seed, kMirvexPlanTag);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ScratchPath("input.dat");
    std::vector<uint8_t> file;
    if (FileBytesOf(data, size, kMirvexPlanTag, file)) RunKIVFileInput(file.data(), file.size(), path);
    return 0;
}
