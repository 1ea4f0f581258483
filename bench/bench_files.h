// Large recordings for the benchmarks, made by the fixture writers of the tests: realistic
// values that change from record to record, in files of a chosen number of records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the pieces of a written file lie, for readers written in other languages.
struct BenchFileLayout {
    size_t records = 0;
    size_t bytes = 0;
    // Mirvex only: the size of a record block, and the offset and record count of each segment.
    size_t recordSize = 0;
    std::vector<size_t> segmentOffsets;
    std::vector<size_t> segmentRecords;
};

// A scene-camera recording at 30 Hz with the video column, the video named on the first line.
BenchFileLayout WriteVistrelRecording(const std::string& path, size_t records);
// One eye at 60 Hz with scaled user items, records spread over segments of at most 250,000.
BenchFileLayout WriteMirvexRecording(const std::string& path, size_t records);
// Both eyes at 60 Hz, records spread over segments of at most 500,000.
BenchFileLayout WriteZaltorRecording(const std::string& path, size_t records);

// Segments of a recording of records, each holding at most perSegment.
std::vector<size_t> SplitIntoSegments(size_t records, size_t perSegment);
