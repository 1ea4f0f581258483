// `kivfile export`: reads the records of one segment or of every segment in turn, optionally
// only those inside a time window, and hands them to a record writer.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "opened_file.h"
#include "record_writers.h"

namespace kivfile {

struct ExportWindow {
    std::optional<LONG> segment;  // none: every segment in turn
    std::optional<LONG> fromMs;   // the window inside each segment, found with FindRecordByTime
    std::optional<LONG> toMs;
};

struct ExportOutcome {
    int status = 0;     // an ExitStatus
    std::string error;  // what failed, with the library's reason
    int64_t records = 0;
};

// Writes the item names and then the records in the window. With showProgress a progress
// bar is drawn on standard error while the export runs.
ExportOutcome ExportRecords(IKIVFile* file, const OpenedFile& opened, const ExportWindow& window, RecordWriter& writer,
                            bool showProgress);

}  // namespace kivfile
