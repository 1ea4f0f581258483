// What `kivfile info` shows: the header record, the scene video, the item names, every
// segment and every overtime entry of an open file, as text or as JSON.
#pragma once
#include <KIVFileLib2.h>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "header_text.h"
#include "opened_file.h"

namespace kivfile {

struct VideoSummary {
    bool isCsvFile = false;
    std::optional<std::string> videoFile;  // none for a null text
    LONG startRecord = 0;
};

struct SegmentSummary {
    LONG segment = 0;
    std::string error;  // the reason, when the library cannot give this segment
    LONG numberDataRecords = 0;
    double startTime = 0;
    double stopTime = 0;
    LONG startVideoAnnotationCount = 0;
    LONG startVideoAnnotationCountRightEye = 0;
};

struct OvertimeSummary {
    LONG overtimeNo = 0;
    std::string error;
    LONG overtimeCount = 0;
    LONG segment = 0;
    LONG videoFieldCount = 0;
    LONG fileFieldCount = 0;
};

struct FileSummary {
    std::string file;
    OpenedFile opened;
    std::string headerError, videoError;
    kivclient::HeaderText header;
    VideoSummary video;
    // Up to the first one that cannot be given; those behind it are not asked.
    std::vector<SegmentSummary> segments;
    std::vector<OvertimeSummary> overtimes;
    int64_t segmentsNotAsked = 0;
    int64_t overtimesNotAsked = 0;

    // True when every query succeeded.
    bool complete() const;
};

// Asks the open file for everything; a failed query is recorded with its reason.
FileSummary SummariseFile(IKIVFile* file, const std::string& path, const OpenedFile& opened);

std::string SummaryText(const FileSummary& summary);
nlohmann::ordered_json SummaryJson(const FileSummary& summary);

}  // namespace kivfile
