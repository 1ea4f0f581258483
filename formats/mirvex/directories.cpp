/*
 * Checks and loads the tables behind the record area in one forward pass. ReadDirectories empties
 * both output vectors, then hands the same DirectoryBytes to ReadSegmentDirectory and
 * ReadOvertimeDirectory in turn, so each step begins at the byte where the one before stopped. The
 * first step that fails ends the pass, and DirectoryFailureMessage turns its status into text.
 */
#include "directories.h"

#include "directory_bytes.h"

namespace {

// One mark byte and seven 32-bit numbers: 1 + 7 * 4 = 29. The size must match the reads below,
// since it alone decides where the next entry starts.
constexpr size_t kSegmentEntrySize = 29;
constexpr size_t kOvertimeDirectoryHeadSize = 5;
constexpr size_t kOvertimeEntrySize = 21;

// Entries are appended as they pass, so a failure at entry 3 leaves entries 1 and 2 in segments.
// The loop counter has 64 bits because a count of 2147483647 would overflow a 32-bit one on the
// last step.
DirectoryStatus ReadSegmentDirectory(DirectoryBytes& bytes, int32_t segmentCount,
                                     std::vector<MirvexSegmentEntry>& segments)
{
    // The directory has no count of its own: the header says how many entries it holds.
    for (int64_t number = 1; number <= segmentCount; ++number) {
        ByteCursor entry = bytes.Next(kSegmentEntrySize);
        if (entry.U8() != mirvex::kSegmentDirectoryMark) return DirectoryStatus::NoSegmentDirectory;
        if (entry.I32() != number) return DirectoryStatus::IllegalSegmentDirectory;
        MirvexSegmentEntry segment;
        segment.firstRecordAddress = entry.I32();
        segment.startTime = entry.I32();
        segment.stopTime = entry.I32();
        segment.startVideoAnnotationCount = entry.I32();
        segment.startVideoAnnotationCountRightEye = entry.I32();
        // The number of records stands last, behind the two annotation counts.
        segment.numberDataRecords = entry.I32();
        segments.push_back(segment);
    }
    return DirectoryStatus::Ok;
}

DirectoryStatus ReadOvertimeDirectory(DirectoryBytes& bytes, std::vector<MirvexOvertimeEntry>& overtimes)
{
    ByteCursor head = bytes.Next(kOvertimeDirectoryHeadSize);
    if (head.U8() != mirvex::kOvertimeDirectoryMark) return DirectoryStatus::NoOvertimeDirectory;
    // A count of 0 or below announces no entries.
    const int32_t count = head.I32();
    // A count larger than the file can hold stops at the first missing entry, whose mark reads as
    // 0 instead of 0xFD.
    for (int32_t i = 0; i < count; ++i) {
        ByteCursor entry = bytes.Next(kOvertimeEntrySize);
        if (entry.U8() != mirvex::kOvertimeEntryMark) return DirectoryStatus::IllegalOvertimeDirectory;
        MirvexOvertimeEntry overtime;
        overtime.reserved = entry.I32();
        overtime.overtimeCount = entry.I32();
        overtime.segment = entry.I32();
        overtime.videoFieldCount = entry.I32();
        overtime.fileFieldCount = entry.I32();
        overtimes.push_back(overtime);
    }
    return DirectoryStatus::Ok;
}

}  // namespace

const OLECHAR* DirectoryFailureMessage(DirectoryStatus status)
{
    switch (status) {
    case DirectoryStatus::Ok: break;
    case DirectoryStatus::NoSegmentDirectory: return OLESTR("Cannot find segment directory in the specified address");
    case DirectoryStatus::IllegalSegmentDirectory: return OLESTR("Illegal segment directory format");
    case DirectoryStatus::NoOvertimeDirectory: return OLESTR("Cannot find overtime directory after segment directory");
    case DirectoryStatus::IllegalOvertimeDirectory: return OLESTR("Illegal overtime directory format");
    case DirectoryStatus::NoEndOfFileMark: return OLESTR("Cannot find end-of-file mark");
    }
    // Reached for Ok, which has no message.
    return OLESTR("");
}

DirectoryStatus ReadDirectories(DataFile& file, int32_t address, int32_t segmentCount,
                                std::vector<MirvexSegmentEntry>& segments,
                                std::vector<MirvexOvertimeEntry>& overtimes)
{
    segments.clear();
    overtimes.clear();
    DirectoryBytes bytes(file, address);
    DirectoryStatus status = ReadSegmentDirectory(bytes, segmentCount, segments);
    if (status != DirectoryStatus::Ok) return status;
    status = ReadOvertimeDirectory(bytes, overtimes);
    if (status != DirectoryStatus::Ok) return status;
    // Past the end of the file this byte reads as 0, so a file cut off right here fails too.
    if (bytes.Next(1).U8() != mirvex::kEndOfFileMark) return DirectoryStatus::NoEndOfFileMark;
    return DirectoryStatus::Ok;
}
