// A run of records read two ways that must agree: through IKIVFile (FindRecord and
// ReadDataRecord, as a client would) and through the file object's bulk read. Each gives every
// value, how the run ended, and what the object shows afterwards, so that a test compares the
// two whole.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bulk_read.h"

// One value as the record array holds it; a Boolean as 1 or 0.
struct RunCell {
    VARTYPE vt = VT_EMPTY;
    uint64_t bits = 0;
    std::u16string text;
    bool operator==(const RunCell& other) const { return vt == other.vt && bits == other.bits && text == other.text; }
};

struct RunReads {
    std::vector<std::vector<RunCell>> rows;
    HRESULT end = S_OK;      // the failure that ended the run; S_OK when it ended otherwise
    std::u16string endText;  // the last-error text after the run
    // Afterwards: the next ReadDataRecord, its last-error text, and GetVideoFileInfo.
    HRESULT nextResult = S_OK;
    std::vector<RunCell> next;
    std::u16string nextText;
    std::u16string videoFile;
    LONG videoStart = 0;
};

// How the interface reads a run: Zaltor and Mirvex files read on from one FindRecord, Vistrel
// files find every record by number.
enum class RunOrder { ReadingOn, ByNumber };

// Opens path (UTF-8) in a new file object each time: the run through the interface, and the
// same run through the bulk read. False from the first when the file does not open.
bool ReadRunByInterface(const std::string& path, const RecordRun& run, RunOrder order, RunReads* out);
RunReads ReadRunInBulk(const std::string& path, const RecordRun& run);

// Where two reads first differ, for a message; empty when they agree.
std::string FirstDifference(const RunReads& expected, const RunReads& actual);

// The runs that a format's equality test reads from each segment of a file (records: each
// segment's record count): from its first record to three past the count (a Zaltor read past a
// segment's end goes on), from a later record, up to a last field, from before the first
// record, reading on from a search; and a segment the file lacks.
std::vector<RecordRun> RunsToCompare(const std::vector<LONG>& records);

// Reads every run of RunsToCompare through the interface and in bulk (on one thread and on
// four) in both time formats; the description of every run that differs. Empty when path does
// not open, or when every run agrees.
std::vector<std::string> RunsThatDiffer(const std::string& path, RunOrder order);
