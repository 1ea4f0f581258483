// `kivfile events`: the events of one segment or of every segment in turn (marks, external
// data changes, lost intervals, segment starts and ends, the scene video), as the client layer
// finds them, written as a table by a record writer.
#pragma once
#include "record_export.h"
#include "record_window.h"
#include "record_writers.h"
#include "recording.h"

namespace kivfile {

// The columns of the table, in order.
extern const std::vector<std::string> kEventColumns;

// Writes the column names and then one line per event. A read that fails part-way writes the
// events of the records before the failure and reports it (status kExitDamagedFile); writing
// stops at once when output (the sink under writer) fails.
ExportOutcome ExportEvents(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                           const kivclient::WatchedSink& output);

}  // namespace kivfile
