// `kivfile export`: reads the records of one segment or of every segment in turn, optionally
// only those inside a time window, and hands them to a record writer. Which records a window
// holds is the client layer's window rule, as in the Python package.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <string>

#include "output_sink.h"
#include "record_window.h"
#include "record_writers.h"
#include "recording.h"

namespace kivfile {

struct ExportOutcome {
    int status = 0;     // an ExitStatus
    std::string error;  // where it failed, with the library's reason
    int64_t records = 0;
};

// Writes the item names and then the records in the window, stopping at once when output (the
// sink under writer) fails: the rest of the read would be lost anyway. With showProgress a
// progress bar is drawn on standard error while the export runs.
ExportOutcome ExportRecords(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                            const kivclient::WatchedSink& output, bool showProgress);

// The outcome of a read that failed after records lines were written: the failure's place and
// the library's reason.
ExportOutcome FailedOutcome(const kivclient::Failure& failure, int64_t records);

}  // namespace kivfile
