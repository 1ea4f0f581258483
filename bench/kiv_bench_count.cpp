// kiv_bench_count TASK FILE: the allocations of a read, counted in a fresh process and given as
// one line of JSON. This program links the test support's heap hooks, which count every
// operator new; it gives no times (kiv_bench_run, which links no hooks, times the same reads).
//   read FILE  every record through ReadDataRecord after an untimed open: allocations per
//              record, beside those of a bare array of the record's length, and a checksum
//              of every item
//   bulk FILE  every record through the file object's bulk read into columns made
//              beforehand, after an untimed open: allocations of any kind during the read
#include <KIVFileLib2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_allocations.h"
#include "bench_reads.h"
#include "kiv_client.h"
#include "kiv_file.h"

namespace {

int CountRead(IKIVFile* file, const Opened& opened)
{
    const long long expected = CountRecords(file, opened.segments);
    Shape shape;
    if (!FirstRecordShape(file, shape)) return std::fprintf(stderr, "no record\n"), 1;
    // Both counts take the platform's and the C++ heap's allocations.
    Shape bare;
    bare.types.assign(shape.types.size(), VT_I4);
    const uint64_t a0 = AllocationCount();
    MakeAndDestroy(bare, nullptr);
    const uint64_t arrayAllocations = AllocationCount() - a0;
    const uint64_t before = AllocationCount();
    const long long n = ReadAll(file, opened.segments);
    const uint64_t allocations = AllocationCount() - before;
    std::vector<uint32_t> sums;
    ReadAll(file, opened.segments, &sums);
    const double perRecord = n > 0 ? static_cast<double>(allocations) / static_cast<double>(n) : 0.0;
    Print("read", 0.0, n,
          Field("expected_records", expected) + Field("allocations_per_record", perRecord) +
              Field("array_allocations", static_cast<long long>(arrayAllocations)) +
              Field("texts_per_record", static_cast<long long>(shape.texts)) + ChecksumsJson(sums, opened.items));
    return 0;
}

int CountBulk(KivClient& client, const Opened& opened)
{
    IKIVFile* file = client.get();
    const long long expected = CountRecords(file, opened.segments);
    PreparedColumns columns(static_cast<size_t>(expected));
    CKIVFile& object = client.object();
    RunFailure failure;
    std::vector<RecordRun> runs = EverySegment(file, opened.segments);
    // The first record makes the columns; the count starts behind it.
    size_t read = 0;
    RecordRun first = runs.front();
    first.count = 1;
    object.ReadRecords(first, columns, &read, &failure);
    runs.front().first = 2;
    runs.front().count -= 1;
    const uint64_t before = AllocationCount();
    for (const RecordRun& run : runs) {
        if (FAILED(object.ReadRecords(run, columns, &read, &failure))) return std::fprintf(stderr, "read failed\n"), 1;
    }
    const uint64_t allocations = AllocationCount() - before;
    Print("bulk", 0.0, static_cast<long long>(columns.Size()),
          Field("expected_records", expected) + Field("allocations", static_cast<long long>(allocations)));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s read|bulk FILE\n", argv[0]);
        return 2;
    }
    const std::string task = argv[1];
    if (task != "read" && task != "bulk") return std::fprintf(stderr, "unknown task %s\n", argv[1]), 2;
    KivClient client;
    const Opened opened = OpenFile(client.get(), argv[2]);
    if (FAILED(opened.hr) || opened.segments < 1) {
        return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
    }
    return task == "read" ? CountRead(client.get(), opened) : CountBulk(client, opened);
}
