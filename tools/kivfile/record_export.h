// `kivfile export`: reads the records of one segment or of every segment in turn, optionally
// only those inside a time window, and hands them to a record writer. Which records a window
// holds is the client layer's window rule, as in the Python package.
//
// With a file object of this module's own code (one made in-process) the records are read in
// runs through its bulk read, straight into columns, which the writer formats block by block
// on several threads; with one reached through IKIVFile alone (a module the user named, a
// registered server) they are read record by record. Both give the same bytes.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <string>

#include "output_sink.h"
#include "record_window.h"
#include "record_writers.h"
#include "recording.h"

class CKIVFile;

namespace kivfile {

struct ExportOutcome {
    int status = 0;     // an ExitStatus
    std::string error;  // where it failed, with the library's reason
    int64_t records = 0;
};

// How the records are read: through the bulk read of bulk (the object the recording was opened
// with) when it is given, on up to threads threads for reading and formatting; else one by one
// through the recording's IKIVFile.
struct ExportReading {
    CKIVFile* bulk = nullptr;
    unsigned threads = 1;
};

// Writes the item names and then the records in the window, stopping at once when output (the
// sink under writer) fails: the rest of the read would be lost anyway. With showProgress a
// progress bar is drawn on standard error while the export runs. The records before a failed
// read are written, however they are read.
ExportOutcome ExportRecords(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                            const kivclient::WatchedSink& output, bool showProgress,
                            const ExportReading& reading = ExportReading());

// The outcome of a read that failed after records lines were written: the failure's place and
// the library's reason.
ExportOutcome FailedOutcome(const kivclient::Failure& failure, int64_t records);

// The threads an export uses when none are asked for: the CPUs this process may run on.
unsigned DefaultExportThreads();

}  // namespace kivfile
