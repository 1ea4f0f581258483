// The records of a window through the file object's bulk read, segment by segment as the
// segment cursor finds them, in runs of a bounded size: the loop every client that takes
// records in columns goes through, so that the runs of a segment, the end of a segment at a
// run that stops short and the number of the record a failed run stopped at are decided once.
// The caller reads each run into a sink of its own and does its own work around the runs.
#pragma once
#include <KIVFileLib2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "bulk_read.h"
#include "record_window.h"
#include "recording.h"

namespace kivclient {

// What the bulk read of one run gave.
struct RunRead {
    HRESULT hr = S_OK;
    size_t read = 0;  // the records committed
    RunFailure failure;
    // For records that carry their video field: the field of the last row the run committed,
    // where the caller's rows tell it.
    std::optional<int64_t> lastField;
};

// The caller's work around the runs; a hook left empty does nothing.
struct RunHooks {
    // Asked before each segment and before each run: false ends the read, with no failure.
    std::function<bool()> keepGoing;
    // Before the cursor enters the next segment (which checks the file for the one before).
    std::function<void()> beforeSegment;
    // After a whole run when more records of its segment follow; may throw to stop the read.
    std::function<void()> betweenRuns;
    // A failed run, with the segment and the record it stopped at, before the read's failure is
    // thrown: a caller that knows a better reason throws its own failure here.
    std::function<void(LONG segment, int64_t record)> beforeFail;
};

// Reads the records the cursor has left, segment by segment, through readRun in runs of at
// most runRecords records on threads threads. A failed run throws the recording's Failure
// (FailRead) for the record it stopped at: the one after the last record read, and for records
// that carry their field, the one after the last field the segment gave (its first when it
// gave none). Throws Failure.
void ReadInRuns(Recording& recording, SegmentCursor& cursor, unsigned threads, size_t runRecords,
                const std::function<RunRead(const RecordRun&)>& readRun, const RunHooks& hooks = {});

}  // namespace kivclient
