// Builds Mirvex files byte by byte from a short description: the text header with its keys
// and item lists, the record blocks of each segment, the segment and overtime directories and
// the end-of-file mark. Every piece can be broken on its own (a key moved or left out, a wrong
// total, a wrong mark, a cut directory) to show how the reader treats it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MirvexItem {
    std::string name;
    std::string type;   // the type text as written, "VT_I2" or "Int16"; an unknown text stores no bytes
    std::string scale;  // user items: the scale column ("0,5", "0.25", empty for none)
    // The whole description line, written instead of the columns.
    std::optional<std::string> line;
};

struct MirvexRecord {
    uint8_t status = 0x30;
    // The values of items 2 onward, each stored in its item's type (missing values are 0).
    std::vector<double> values;
    uint8_t mark = 0xFA;
};

struct MirvexSegment {
    std::vector<MirvexRecord> records;
    int32_t startTime = 0;  // in field periods
    int32_t stopTime = 0;
    int32_t startVideoAnnotationCount = 0;
    int32_t startVideoAnnotationCountRightEye = 0;
    bool endBlock = true;  // the segment-end block behind the records
    // Directory values written instead of the true ones.
    std::optional<int32_t> number;
    std::optional<int32_t> firstRecordAddress;
    std::optional<int32_t> numberDataRecords;
};

struct MirvexOvertime {
    int32_t reserved = 0;
    int32_t overtimeCount = 0;
    int32_t segment = 0;
    int32_t videoFieldCount = 0;
    int32_t fileFieldCount = 0;
};

struct MirvexFileSpec {
    std::string lineEnd = "\r\n";
    // Header values, each written behind its key and one blank.
    std::string fileVersion = "2";
    std::string creationTime = "03/02/2026 10:15:42";
    std::string systemType = "5000";
    std::string eyes = "Monocular";
    std::string eydOrEhd = "EYD";
    std::string updateRate = "60";
    std::string distanceUnits = "inches";
    std::string angleUnits = "degrees";
    std::string userDescription = "Reading task, subject 7";
    std::optional<std::string> segmentCount;  // default: the number of segments
    int64_t directoryAddressShift = 0;        // added to the true directory address in the header
    std::optional<std::string> totalItems;    // default: the number of items
    std::optional<std::string> totalBytes;    // default: the sum of the item sizes
    std::vector<MirvexItem> systemItems;      // items 0 and 1 (mark and status bytes) first
    std::vector<MirvexItem> userItems;
    std::vector<MirvexSegment> segments;
    std::vector<MirvexOvertime> overtimes;
    std::optional<int32_t> overtimeEntryCount;  // default: the number of overtime entries
    // Changes the header lines (without line ends) before they are written.
    std::function<void(std::vector<std::string>& lines)> editHeader;
};

// Where the pieces of a built file lie (byte offsets from the start of the file).
struct MirvexLayout {
    size_t recordSize = 0;
    size_t firstRecord = 0;                    // the end of the text header
    std::vector<std::vector<size_t>> records;  // each record block, per segment
    std::vector<size_t> segmentEndBlocks;      // each segment's end block (0 when left out)
    size_t segmentDirectory = 0;
    std::vector<size_t> segmentEntries;
    size_t overtimeDirectory = 0;
    std::vector<size_t> overtimeEntries;
    size_t endOfFileMark = 0;
};

struct MirvexFile {
    std::vector<uint8_t> bytes;
    MirvexLayout layout;
};

MirvexFile BuildMirvexFile(const MirvexFileSpec& plan);

// A description line with the item's columns: name (0-34), units (35-50), type (51-66),
// bytes (67-82) and, for a user item, scale (83-98).
std::string MirvexItemLine(const MirvexItem& item, bool userItem);
// Bytes that a type text stores (both spellings), 0 for an unknown text.
size_t MirvexTypeSize(std::string_view typeText);

// Header line edits for MirvexFileSpec::editHeader; each works on the first line that holds text.
size_t FindHeaderLine(const std::vector<std::string>& lines, std::string_view text);
void RemoveHeaderLine(std::vector<std::string>& lines, std::string_view text);
void ReplaceHeaderLine(std::vector<std::string>& lines, std::string_view text, const std::string& replacement);
void MoveHeaderLineBefore(std::vector<std::string>& lines, std::string_view text, std::string_view before);
void InsertHeaderLinesBefore(std::vector<std::string>& lines, std::string_view before,
                             const std::vector<std::string>& inserted);

// Realistic recordings: one eye with two segments and a loss of two fields in the second;
// both eyes with one segment.
MirvexFileSpec MonocularRecording();
MirvexFileSpec BinocularRecording();
