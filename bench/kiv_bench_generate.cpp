// kiv_bench_generate FORMAT PATH RECORDS: writes a recording of the format (vistrel, mirvex or
// zaltor) with that many records and prints its layout as one line of JSON.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench_files.h"

namespace {

// Gives a JSON array: 3 and 5 become "[3,5]", and no values become "[]", which stays valid JSON
// for formats that fill in no segments.
std::string JoinNumbers(const std::vector<size_t>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
    return "[" + text + "]";
}

}  // namespace

// Standard output carries just the JSON line, and messages go to standard error. The exit code is
// 2 for bad arguments and 1 for a failed write.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s vistrel|mirvex|zaltor PATH RECORDS\n", argv[0]);
        return 2;
    }
    const std::string format = argv[1];
    const std::string path = argv[2];
    char* end = nullptr;
    const unsigned long long records = std::strtoull(argv[3], &end, 10);
    // Refuses text without digits and trailing characters such as "12x". strtoull turns "-5" into
    // a huge number, which the upper limit catches, as it does an overflow. The limit also keeps
    // the writers' frame numbers and times within int32_t.
    if (end == argv[3] || *end != '\0' || records == 0 || records > 100000000ull) {
        std::fprintf(stderr, "RECORDS must be a number from 1 to 100000000\n");
        return 2;
    }
    try {
        BenchFileLayout layout;
        if (format == "vistrel") {
            layout = WriteVistrelRecording(path, records);
        } else if (format == "mirvex") {
            layout = WriteMirvexRecording(path, records);
        } else if (format == "zaltor") {
            layout = WriteZaltorRecording(path, records);
        } else {
            std::fprintf(stderr, "unknown format %s\n", format.c_str());
            return 2;
        }
        // Reached once the writer has returned, so a printed layout describes a file already
        // closed.
        std::printf("{\"format\": \"%s\", \"records\": %zu, \"bytes\": %zu, \"record_size\": %zu, "
                    "\"segment_offsets\": %s, \"segment_records\": %s}\n",
                    format.c_str(), layout.records, layout.bytes, layout.recordSize,
                    JoinNumbers(layout.segmentOffsets).c_str(), JoinNumbers(layout.segmentRecords).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
