// kiv_bench_run TASK ARGUMENT: one timed task in a fresh process, its figures as one line of
// JSON. The time is taken inside the process, around the task only. This program links no test
// hooks, so its times are what a client's would be; allocations are counted by kiv_bench_count.
//   open FILE      OpenFileForReading; memory kept by the open (heap in use, which counts
//                  reserved room too, and resident), peak memory of the open
//   opensums FILE  the open as open times it, and then, after the clock, a checksum of every
//                  record (for a pair whose other side gives the values)
//   openread FILE  the open and every record through ReadDataRecord
//   floor FILE     creates and destroys as many arrays of VARIANTs as the file has records,
//                  each of the shape of the file's first record (types and text lengths)
//   points COUNT   writes COUNT CBinocPoint values into blocks of 65,500, as a Zaltor open does
//   fresh SIZES    writes fresh memory once, blocks of the comma-separated sizes allocated as
//                  the Python package allocates its columns: the floor of handing out columns
//   bulk FILE      every record through the file object's bulk read into columns made
//                  beforehand, after an untimed open
// Every task that makes values gives a checksum per column of them, taken after the clock
// (see AddToChecksum); open gives none, as it makes no values.
#include <KIVFileLib2.h>
#include <kiv_platform_ext.h>

#include <cstdio>
#include <cstring>
#include <memoryapi.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "bench_reads.h"
#include "binoc_point.h"
#include "kiv_client.h"
#include "kiv_file.h"

namespace {

int RunOnFile(const std::string& task, const std::string& path)
{
    KivClient client;
    IKIVFile* file = client.get();
    if (task == "open" || task == "opensums") {
        const int64_t heapBefore = HeapBytesInUse();
        const int64_t residentBefore = ResidentBytes();
        ResetPeakResident();
        const double t0 = Seconds();
        const Opened opened = OpenFile(file, path);
        const double t1 = Seconds();
        if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
        const int64_t peak = PeakResidentBytes() - residentBefore;
        const int64_t kept = HeapBytesInUse() - heapBefore;
        const int64_t resident = ResidentBytes() - residentBefore;
        std::vector<uint32_t> sums;
        if (task == "opensums") ReadAll(file, opened.segments, &sums);
        Print(task, t1 - t0, CountRecords(file, opened.segments),
              Field("heap_kept_bytes", static_cast<long long>(kept)) +
                  Field("resident_kept_bytes", static_cast<long long>(resident)) +
                  Field("peak_resident_bytes", static_cast<long long>(peak)) +
                  Field("binoc_point_size", static_cast<long long>(sizeof(CBinocPoint))) +
                  (task == "opensums" ? ChecksumsJson(sums, opened.items) : std::string()));
        return 0;
    }
    if (task == "openread") {
        const double t0 = Seconds();
        const Opened opened = OpenFile(file, path);
        if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
        const long long n = ReadAll(file, opened.segments);
        const double t1 = Seconds();
        // The values, checked against the peers' outside the time taken.
        std::vector<uint32_t> sums;
        ReadAll(file, opened.segments, &sums);
        Print(task, t1 - t0, n,
              Field("expected_records", CountRecords(file, opened.segments)) + ChecksumsJson(sums, opened.items));
        return 0;
    }
    if (task == "floor") {
        const Opened opened = OpenFile(file, path);
        if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
        const long long n = CountRecords(file, opened.segments);
        Shape shape;
        if (!FirstRecordShape(file, shape)) return std::fprintf(stderr, "no record\n"), 1;
        const std::u16string text(64, u'0');
        const double t0 = Seconds();
        for (long long i = 0; i < n; ++i) {
            if (!MakeAndDestroy(shape, text.c_str())) return std::fprintf(stderr, "out of memory\n"), 1;
        }
        const double t1 = Seconds();
        // The same arrays again, their values checksummed: the floor's own values, not the file's.
        std::vector<uint32_t> sums;
        for (long long i = 0; i < n; ++i) MakeAndDestroy(shape, text.c_str(), &sums);
        Print(task, t1 - t0, n, ChecksumsJson(sums, {}));
        return 0;
    }
    if (task == "bulk") {
        const Opened opened = OpenFile(file, path);
        if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
        const long long expected = CountRecords(file, opened.segments);
        PreparedColumns columns(static_cast<size_t>(expected));
        CKIVFile& object = client.object();
        RunFailure failure;
        size_t read = 0;
        const double t0 = Seconds();
        for (const RecordRun& run : EverySegment(file, opened.segments)) {
            if (FAILED(object.ReadRecords(run, columns, &read, &failure))) return std::fprintf(stderr, "read failed\n"), 1;
        }
        const double t1 = Seconds();
        Print(task, t1 - t0, static_cast<long long>(columns.Size()), Field("expected_records", expected));
        return 0;
    }
    std::fprintf(stderr, "unknown task %s\n", task.c_str());
    return 2;
}

// The output floor of a Zaltor open: every record written once into blocks of 65,500
// CBinocPoint values, each block first sized for 65,500 records and cut to size at the end.
int WritePoints(long long count)
{
    const int64_t residentBefore = ResidentBytes();
    ResetPeakResident();
    const double t0 = Seconds();
    std::vector<std::vector<CBinocPoint>> blocks;
    CBinocPoint point;
    point.m_segment = 1;
    for (long long i = 0; i < count; ++i) {
        if (i % 65500 == 0) {
            blocks.emplace_back();
            blocks.back().reserve(65500);
        }
        point.m_horzEyePos = static_cast<double>(i % 4000) - 2000.0;
        point.m_vertEyePos = static_cast<double>(i % 3000) - 1500.0;
        point.m_pupilDiam = static_cast<int32_t>(i % 1024);
        point.m_rightHorzEyePos = static_cast<double>(i % 4001);
        point.m_rightVertEyePos = static_cast<double>(i % 3001);
        point.m_rightPupilDiam = static_cast<int32_t>(i % 1023);
        point.m_time = static_cast<double>(i) / 60.0;
        blocks.back().push_back(point);
    }
    if (!blocks.empty()) blocks.back().shrink_to_fit();
    const double t1 = Seconds();
    const int64_t peak = PeakResidentBytes() - residentBefore;
    // The values written, checksummed after the clock as the open's are: the floor's own
    // values, not the file's, so no peer compares them; they show the stores were made.
    std::vector<uint32_t> sums(7);
    for (const auto& block : blocks) {
        for (const CBinocPoint& p : block) {
            const double doubles[] = {p.m_horzEyePos, p.m_vertEyePos, p.m_rightHorzEyePos, p.m_rightVertEyePos, p.m_time};
            for (size_t i = 0; i < 5; ++i) {
                uint32_t halves[2];
                std::memcpy(halves, &doubles[i], sizeof halves);
                sums[i] += halves[0] + halves[1];
            }
            sums[5] += static_cast<uint32_t>(p.m_pupilDiam);
            sums[6] += static_cast<uint32_t>(p.m_rightPupilDiam);
        }
    }
    Print("points", t1 - t0, count,
          Field("peak_resident_bytes", static_cast<long long>(peak)) +
              Field("binoc_point_size", static_cast<long long>(sizeof(CBinocPoint))) +
              ChecksumsJson(sums, {"horz", "vert", "right_horz", "right_vert", "time", "pupil", "right_pupil"}));
    return 0;
}

// The floor of any reader that hands out fresh columns: the columns' bytes of fresh memory, each
// page written once, allocated column by column as the Python package allocates them (a
// megabyte or more from virtual memory, less from the heap).
int WriteFreshMemory(const std::string& sizes)
{
    std::vector<size_t> columns;
    for (size_t at = 0; at < sizes.size();) {
        size_t end = sizes.find(',', at);
        if (end == std::string::npos) end = sizes.size();
        columns.push_back(static_cast<size_t>(std::atoll(sizes.substr(at, end - at).c_str())));
        at = end + 1;
    }
    std::vector<void*> blocks;
    long long bytes = 0;
    const double t0 = Seconds();
    for (size_t size : columns) {
        void* memory = size >= (size_t{1} << 20)
                           ? VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)
                           : std::malloc(size > 0 ? size : 1);
        if (memory == nullptr) return std::fprintf(stderr, "out of memory\n"), 1;
        std::memset(memory, 1, size);
        blocks.push_back(memory);
        bytes += static_cast<long long>(size);
    }
    const double t1 = Seconds();
    // Every byte read back after the clock: the floor's own values (no records, no peer's
    // columns), which show that each page was written.
    uint32_t check = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const unsigned char* bytes = static_cast<const unsigned char*>(blocks[i]);
        for (size_t b = 0; b < columns[i]; ++b) check += bytes[b];
        if (columns[i] >= (size_t{1} << 20)) {
            VirtualFree(blocks[i], 0, MEM_RELEASE);
        } else {
            std::free(blocks[i]);
        }
    }
    Print("fresh", t1 - t0, 0, Field("bytes", bytes) + ChecksumsJson({check}, {"bytes"}));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s open|opensums|openread|floor|bulk FILE | points COUNT | fresh SIZES\n", argv[0]);
        return 2;
    }
    if (TestHeapHooksLinked()) {
        std::fprintf(stderr, "%s: the test heap hooks are linked in; its times would not be a client's\n", argv[0]);
        return 2;
    }
    const std::string task = argv[1];
    if (task == "points") return WritePoints(std::atoll(argv[2]));
    if (task == "fresh") return WriteFreshMemory(argv[2]);
    return RunOnFile(task, argv[2]);
}
