// The segment directory, the overtime directory and the end-of-file mark behind the record
// area of a Mirvex file.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "data_file.h"
#include "mirvex_types.h"

enum class DirectoryStatus {
    Ok,
    NoSegmentDirectory,        // a segment entry does not begin with its mark
    IllegalSegmentDirectory,   // entry i does not carry the segment number i
    NoOvertimeDirectory,       // the byte behind the last segment entry is not the overtime mark
    IllegalOvertimeDirectory,  // an overtime entry does not begin with its mark
    NoEndOfFileMark,           // the byte behind the overtime directory is not the end-of-file mark
};

// The message that the open reports for a failed status.
const OLECHAR* DirectoryFailureMessage(DirectoryStatus status);

// Reads segmentCount segment entries from address on, then the overtime directory and the
// end-of-file mark behind them. The checks run in file order, so the first wrong byte decides
// the status. Records, times and counts inside the entries are taken as they stand.
DirectoryStatus ReadDirectories(DataFile& file, int32_t address, int32_t segmentCount,
                                std::vector<MirvexSegmentEntry>& segments,
                                std::vector<MirvexOvertimeEntry>& overtimes);
