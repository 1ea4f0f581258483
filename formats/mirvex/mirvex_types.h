// The pieces of a Mirvex file that the reader keeps: the data item descriptions, the segment
// directory and the overtime directory, and the mark bytes that open each block.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// One line of the system or user data item list.
struct MirvexDataItem {
    std::string name;    // blanks trimmed
    VARTYPE type = VT_ERROR;
    float scale = 0.0f;  // 0 for system items; a user item's values are multiplied by it when > 0
};

// One entry of the segment directory, without its segment number (which is checked, not kept).
struct MirvexSegmentEntry {
    int32_t firstRecordAddress = 0;  // byte offset of the segment's first record block
    int32_t startTime = 0;           // in field periods (1 / update rate seconds)
    int32_t stopTime = 0;
    int32_t startVideoAnnotationCount = 0;
    int32_t startVideoAnnotationCountRightEye = 0;
    int32_t numberDataRecords = 0;
};

// One entry of the overtime directory: a place where video fields were lost.
struct MirvexOvertimeEntry {
    int32_t reserved = 0;         // kept as read, never interpreted
    int32_t overtimeCount = 0;    // video fields lost; no record block exists for them
    int32_t segment = 0;          // 1-based segment of the loss
    int32_t videoFieldCount = 0;  // video field number of the first record after the loss
    int32_t fileFieldCount = 0;   // 1-based index of that record within its segment
};

namespace mirvex {

constexpr uint8_t kRecordMark = 0xFA;
constexpr uint8_t kSegmentDirectoryMark = 0xFB;
constexpr uint8_t kOvertimeDirectoryMark = 0xFC;
constexpr uint8_t kOvertimeEntryMark = 0xFD;
constexpr uint8_t kSegmentEndMark = 0xFE;
constexpr uint8_t kEndOfFileMark = 0xFF;

// The block body buffer holds 1,008 bytes behind the mark byte, so no record may be larger.
constexpr int32_t kMaxRecordSize = 1009;

}  // namespace mirvex
