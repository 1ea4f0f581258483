// `kivfile export` and `kivfile events`: one read of the records in a window, written as a
// table to a file (complete or not at all) or to standard output.
#pragma once

#include "command_options.h"

namespace kivfile {

// What a read writes: the records (export) or the events (events).
enum class Table { Records, Events };

// Checks the options' values, then reads and writes; the exit status.
int RunExport(const CommonOptions& common, const ExportOptions& options, Table table);

}  // namespace kivfile
