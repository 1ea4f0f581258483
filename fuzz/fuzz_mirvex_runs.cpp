// Fuzz target: arbitrary bytes opened as a Mirvex file twice, the records read once record by
// record and once in runs; the two reads must agree on every value and on how they end. The
// last input byte chooses the time format and where the reads start and stop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz_shared.h"
#include "reader_mirvex_format.h"
#include "record_run_reads.h"
#include "time_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t choice = data[size - 1];
    const std::string path = WriteInputFile("runs", data, size - 1, ".dat");
    if (path.empty()) return 0;

    g_useNewTimeFormat.store((choice & 1) != 0);
    const LONG startField = (choice & 2) ? 1 + ((choice >> 4) & 7) * 5 : 0;
    const int32_t lastField = (choice & 4) ? 3 + (choice >> 4) * 11 : INT32_MAX;
    // A Mirvex read past a segment's end block may go on, so the reads are bounded.
    const size_t maxRecords = (choice & 8) ? 7 : 5000;
    RecordReads reads[2];
    bool opened = true;
    for (int way = 0; way < 2 && opened; ++way) {
        ReaderMirvexFormat reader;
        opened = OpenForReading(reader, path) && !(startField > 0 && FAILED(reader.FindRecord(1, startField)));
        if (opened) {
            reads[way] = way == 0 ? ReadByRecords(reader, maxRecords, lastField)
                                  : ReadByRuns(reader, maxRecords, lastField);
        }
    }
    // Nothing of this input carries over to the next.
    g_useNewTimeFormat.store(false);
    ::unlink(path.c_str());
    if (!opened) return 0;
    const std::string difference = FirstDifference(reads[0], reads[1]);
    if (!difference.empty()) {
        std::fprintf(stderr, "the run read differs from the record read: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
