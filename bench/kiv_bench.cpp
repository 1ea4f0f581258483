// Figures inside the process (Google Benchmark): the open and the record of each reader on
// recordings made by the fixture writers, the interface's own cost of a record, and the
// number conversion of the Vistrel reader against the C library's, and the memory of the most
// lost rows that the rate grid gives.
#include <KIVFileLib2.h>
#include <benchmark/benchmark.h>
#include <kiv_platform_ext.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench_allocations.h"
#include "bench_files.h"
#include "bench_measure.h"
#include "column_read.h"
#include "kiv_client.h"
#include "number_parsing.h"
#include "rate_grid.h"
#include "recording.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"

namespace {

// Records of the recordings; KIV_BENCH_RECORDS changes it.
size_t RecordCount()
{
    const char* text = std::getenv("KIV_BENCH_RECORDS");
    // Text without a leading number gives 0 and a negative number fails the test below, so both
    // fall back to 50000.
    const long long n = text != nullptr ? std::atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 50000;
}

// Writes all three recordings into a temporary directory when constructed. dir has to stay the
// first member: members are initialised in order of declaration, and the paths are built from it.
struct Recordings {
    TempDir dir;
    std::string vistrel = dir.File("scene.csv");
    std::string mirvex = dir.File("recording.dat");
    std::string zaltor = dir.File("recording.eyd");
    Recordings()
    {
        WriteVistrelRecording(vistrel, RecordCount());
        WriteMirvexRecording(mirvex, RecordCount());
        WriteZaltorRecording(zaltor, RecordCount());
    }
};

const Recordings& Files()
{
    // Built at the first call and shared by the benchmarks after that, so the files are written
    // once per process, even when a filter picks one format.
    static const Recordings recordings;
    return recordings;
}

const std::string& PathOf(int format)
{
    const Recordings& files = Files();
    return format == 0 ? files.vistrel : format == 1 ? files.mirvex : files.zaltor;
}

// Opens the file and drops the item names, which the caller has to destroy. They are released
// before the result is looked at, so a failed open that returned names does not leak them.
bool Open(IKIVFile* file, const std::string& path)
{
    Bstr name(path);
    SAFEARRAY* names = nullptr;
    LONG segments = 0, items = 0, overtimes = 0;
    const HRESULT hr = file->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes);
    if (names != nullptr) SafeArrayDestroy(names);
    return SUCCEEDED(hr);
}

void Open(benchmark::State& state)
{
    // Fetched ahead of the loop, since the first call writes the recordings and that must not be
    // timed.
    const std::string& path = PathOf(static_cast<int>(state.range(0)));
    KivClient client;
    for (auto _ : state) {
        if (!Open(client.get(), path)) state.SkipWithError("open failed");
        client->CloseFile();
    }
    // Counts the file's records for each open, so the rate reads as records opened per second. The
    // time includes CloseFile.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(RecordCount()));
}

// One record per iteration, through the first segment and from its start again.
void ReadRecord(benchmark::State& state)
{
    KivClient client;
    if (!Open(client.get(), PathOf(static_cast<int>(state.range(0))))) {
        state.SkipWithError("open failed");
        return;
    }
    const SegmentInfo first = client.Segment(1);
    // Taken after the open, so its allocations stay out of the figure per record.
    const uint64_t before = AllocationCount();
    int64_t records = 0;
    LONG left = 0;
    for (auto _ : state) {
        // left starts at 0, so the first iteration positions the reader too. With 50000 records in
        // the segment, one search is spread over 50000 reads.
        if (left == 0) {
            client->FindRecord(1, 1);
            left = first.numberDataRecords;
        }
        SAFEARRAY* record = nullptr;
        LONG count = 0;
        if (FAILED(client->ReadDataRecord(&record, &count))) {
            state.SkipWithError("read failed");
            break;
        }
        // Part of the timed work, as a client has to free each record it receives.
        SafeArrayDestroy(record);
        --left;
        ++records;
    }
    state.SetItemsProcessed(records);
    state.counters["allocs/record"] =
        records > 0 ? static_cast<double>(AllocationCount() - before) / static_cast<double>(records) : 0;
}

// The interface's floor: an array of 17 VARIANTs with one time text, made and destroyed.
void RecordArrayFloor(benchmark::State& state)
{
    // Made once outside the loop, so that only the BSTR copy is timed.
    const std::u16string text(13, u'0');
    for (auto _ : state) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 17);
        VARIANT* data = nullptr;
        SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
        for (int i = 0; i < 17; ++i) {
            data[i].vt = VT_I4;
            data[i].lVal = i;
        }
        // Replaces the integer set by the loop. The type must say VT_BSTR, because destroying the
        // array frees the string on the strength of it.
        data[2].vt = VT_BSTR;
        data[2].bstrVal = SysAllocStringLen(text.c_str(), 13);
        // Must precede the destroy, which refuses an array that is still locked.
        SafeArrayUnaccessData(array);
        SafeArrayDestroy(array);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Mixes signs, fractions, an integer, an exponent and leading blanks. Both benchmarks below
// multiply by 8, the number of entries, so a change here needs a change there.
const char* const kFields[] = {"312.41", "-2000", "0.03125", "241.5", "12.75", "-187.36", "1e-3", "  7"};

void ParseDoubleFields(benchmark::State& state)
{
    for (auto _ : state) {
        // DoNotOptimize makes the result count as used; otherwise the compiler could drop the
        // call.
        for (const char* field : kFields) benchmark::DoNotOptimize(ParseDouble(field));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}

// Runs over the same fields as ParseDoubleFields, so the two rates compare directly.
void StrtodFields(benchmark::State& state)
{
    for (auto _ : state) {
        for (const char* field : kFields) benchmark::DoNotOptimize(std::strtod(field, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}

// A file of two scene-camera frames with the most lost frames between them that the grid gives
// rows (a damaged frame number), read with lost="nan" as kivread and the BIDS export read: the
// peak resident memory of the read and the bytes of the file.
void LostRowsAtTheLimit(benchmark::State& state)
{
    TempDir dir;
    std::vector<VistrelSample> samples = VistrelWriter::Recording(2, 1);
    samples[1].frame = static_cast<int32_t>(kivclient::RateGrid::kMaxLostFields + 2);
    VistrelWriter writer;
    writer.Header().Samples(samples);
    const std::string path = dir.Write("jump.csv", writer.Text());
    KivClient client;
    kivclient::Recording recording(client.get(), Utf16(path), kivclient::OpenOptions{});
    kivclient::ColumnReadOptions options;
    options.lostRows = true;
    int64_t peak = 0;
    for (auto _ : state) {
        ResetPeakResident();
        const kivclient::ColumnsRead read = kivclient::ReadColumns(recording, kivclient::Window{}, options);
        benchmark::DoNotOptimize(read.rows);
        peak = std::max(peak, PeakResidentBytes());
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["file_bytes"] = static_cast<double>(writer.Text().size());
    state.counters["rows"] = static_cast<double>(kivclient::RateGrid::kMaxLostFields + 2);
}

}  // namespace

BENCHMARK(Open)->ArgName("vistrel0_mirvex1_zaltor2")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadRecord)->ArgName("vistrel0_mirvex1_zaltor2")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(RecordArrayFloor);
BENCHMARK(ParseDoubleFields);
BENCHMARK(StrtodFields);
BENCHMARK(LostRowsAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
