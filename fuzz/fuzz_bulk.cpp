// Fuzz target: arbitrary bytes opened as a Vistrel, Mirvex or Zaltor file, one run of records
// read through IKIVFile and once more through the bulk read; the two must agree on every value,
// on how the run ends and on what the object shows afterwards. The last input byte chooses the
// format, the time format and the run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bulk_run_reads.h"
#include "fuzz_shared.h"
#include "time_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t choice = data[size - 1];
    // A ".csv" name goes to the Vistrel reader; any other file to the reader its first bytes name.
    const bool vistrel = (choice & 1) != 0;
    const std::string path = WriteInputFile("bulk", data, size - 1, vistrel ? ".csv" : ".dat");
    if (path.empty()) return 0;

    g_useNewTimeFormat.store((choice & 2) != 0);
    RecordRun run;
    run.segment = (choice & 4) ? 2 : 1;
    run.first = (choice & 8) ? 1 + ((choice >> 5) & 3) * 7 : 1;
    run.fromCurrent = !vistrel && (choice & 16) != 0;
    run.lastField = (choice & 32) ? 3 + (choice >> 6) * 13 : INT32_MAX;
    // A Zaltor read past a segment's end goes on, so the run is bounded.
    run.count = (choice & 64) ? 9 : 5000;
    run.threads = (choice & 128) ? 3 : 1;
    RunReads expected;
    if (!ReadRunByInterface(path, run, vistrel ? RunOrder::ByNumber : RunOrder::ReadingOn, &expected)) return 0;
    const std::string difference = FirstDifference(expected, ReadRunInBulk(path, run));
    if (!difference.empty()) {
        std::fprintf(stderr, "the bulk read differs from the interface read: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
