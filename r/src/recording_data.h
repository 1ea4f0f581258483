// What the package reads of a recording, in plain C++ types: the reading side (which sees the
// file object through the client layer) fills these, the R side (cpp11) turns them into R values.
// Kept apart so that no file needs both the interface's headers and R's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivr {

// A failed step, with the client layer's context; kind is the R condition class it becomes.
struct FailureData {
    std::string kind;  // "kivfile_not_found", "kivfile_is_folder", "kivfile_not_permitted",
                       // "kivfile_damaged", "kivfile_usage" or "kivfile_error"
    std::string message;
    std::string path;
    std::string operation;
    std::optional<int32_t> segment;
    std::optional<int64_t> record;
    std::optional<int32_t> overtime;
    uint32_t hresult = 0;
    std::string reason;
};

// The arguments of a read, checked by the R side.
struct Request {
    std::string path;    // UTF-8
    std::string module;  // empty: the module is found as every client finds it
    std::optional<int32_t> segment;
    std::optional<int32_t> fromMs;
    std::optional<int32_t> toMs;
    bool newTimeFormat = false;
    std::optional<double> rate;
    bool lostRows = false;        // lost = "na"
    bool invalidMissing = false;  // invalid = "na"
    bool keep = false;            // errors = "keep"
};

// Every read ends with a value, or with the failure that stopped it; damage met with
// errors = "keep" is reported beside the value.
struct Outcome {
    std::optional<FailureData> failure;
    std::vector<FailureData> damage;
};

enum class ColumnType { Integer, Double, Logical, Text, Unknown };

// One column: numbers for the numeric and logical types, texts (UTF-8) for text; missing marks
// the rows that become NA.
struct Column {
    std::string name;
    ColumnType type = ColumnType::Unknown;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    std::vector<uint8_t> missing;
};

struct GridData : Outcome {
    std::vector<Column> columns;  // the items, then recording_time, then lost with lostRows
    size_t rows = 0;
};

struct EventData : Outcome {
    std::vector<double> onset, duration;
    std::vector<std::string> kind;
    std::vector<std::optional<int64_t>> value;
    std::vector<std::string> text, channel;
    std::vector<int32_t> segment;
    std::vector<int64_t> record;
};

struct HeaderData {
    std::string eyedat_file_name;
    int32_t version = 0;
    std::string system_type;
    std::string monocular_or_binocular;
    std::string eyd_or_ehd;
    int32_t update_rate = 0;
    std::string distance_units;
    std::string angle_units;
    std::string user_description;
    std::string creation_time;
    int32_t number_of_segments = 0;
    int32_t number_of_overtimes = 0;
};

struct SegmentRow {
    int32_t segment = 0, numberDataRecords = 0;
    double startTime = 0, stopTime = 0;
    int32_t startVideoAnnotationCount = 0, startVideoAnnotationCountRightEye = 0;
};

struct OvertimeRow {
    int32_t overtimeNo = 0, overtimeCount = 0, segment = 0, videoFieldCount = 0, fileFieldCount = 0;
};

// What the file tells of itself: the header, the items, the segments and the overtime entries
// (with keep, those before one that cannot be read).
struct FileData : Outcome {
    HeaderData header;
    std::vector<std::string> items;
    std::vector<SegmentRow> segments;
    std::vector<OvertimeRow> overtimes;
};

struct ModuleData : Outcome {
    std::string source;  // "registered server" or the path of the module loaded
};

GridData ReadGrid(const Request& request);
EventData ReadEvents(const Request& request);
FileData ReadFile(const Request& request);
ModuleData FindModule(const std::string& module);

}  // namespace kivr
