// kiv_bench_run TASK ARGUMENT: one timed task in a fresh process, its figures as one line of
// JSON. The time is taken inside the process, around the task only.
//   open FILE      OpenFileForReading; memory kept by the open (heap in use, which counts
//                  reserved room too, and resident), peak memory of the open
//   read FILE      every record through ReadDataRecord after an untimed open; allocations
//   openread FILE  the open and every record, for the cost per record
//   floor FILE     creates and destroys as many arrays of VARIANTs as the file has records,
//                  each of the shape of the file's first record (types and text lengths)
//   points COUNT   writes COUNT CBinocPoint values into blocks of 65,500, as a Zaltor open does
//   fresh SIZES    writes fresh memory once, blocks of the comma-separated sizes allocated as
//                  the Python package allocates its columns: the floor of handing out columns
//   bulk FILE      every record through the file object's bulk read into columns made
//                  beforehand, after an untimed open; allocations of any kind during the read
// read and openread also give a checksum of every item (see AddToChecksum).
#include <KIVFileLib2.h>
#include <kiv_platform_ext.h>

#include <cstdio>
#include <cstring>
#include <memoryapi.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "binoc_point.h"
#include "bulk_read.h"
#include "kiv_client.h"
#include "kiv_file.h"

namespace {

struct Opened {
    HRESULT hr = E_FAIL;
    LONG segments = 0;
    long long records = 0;
    std::vector<std::string> items;
};

Opened OpenFile(IKIVFile* file, const std::string& path)
{
    Opened opened;
    Bstr name(path);
    SAFEARRAY* names = nullptr;
    LONG items = 0;
    LONG overtimes = 0;
    opened.hr = file->OpenFileForReading(name.get(), &opened.segments, &names, &items, &overtimes);
    if (names != nullptr) {
        opened.items = ItemNames(names);
        SafeArrayDestroy(names);
    }
    return opened;
}

// A checksum of one column that any peer computes alike, whatever order it sums in: the sum
// modulo 2^32 of each value's 32-bit words (a single's bits, a double's two halves), of an
// integer's value, of a text's UTF-16 units, or of a Boolean's 0 or 1.
void AddToChecksum(uint32_t& sum, const VARIANT& v)
{
    switch (v.vt) {
    case VT_R4: {
        uint32_t bits;
        std::memcpy(&bits, &v.fltVal, sizeof bits);
        sum += bits;
        break;
    }
    case VT_R8: {
        uint32_t halves[2];
        std::memcpy(halves, &v.dblVal, sizeof halves);
        sum += halves[0] + halves[1];
        break;
    }
    case VT_I1: sum += static_cast<uint32_t>(static_cast<int64_t>(v.cVal)); break;
    case VT_UI1: sum += v.bVal; break;
    case VT_I2: sum += static_cast<uint32_t>(static_cast<int64_t>(v.iVal)); break;
    case VT_UI2: sum += v.uiVal; break;
    case VT_I4: sum += static_cast<uint32_t>(static_cast<int64_t>(v.lVal)); break;
    case VT_UI4: sum += v.ulVal; break;
    case VT_BOOL: sum += v.boolVal != VARIANT_FALSE ? 1u : 0u; break;
    case VT_BSTR:
        for (UINT i = 0; v.bstrVal != nullptr && i < SysStringLen(v.bstrVal); ++i) sum += v.bstrVal[i];
        break;
    default: break;
    }
}

long long CountRecords(IKIVFile* file, LONG segments)
{
    long long total = 0;
    for (LONG s = 1; s <= segments; ++s) {
        LONG n = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        if (SUCCEEDED(file->GetSegmentInfo(s, &n, &start, &stop, &a, &b))) total += n;
    }
    return total;
}

// Reads every record, segment by segment: the search puts each segment's first record next
// and the segment's record count says how many follow.
long long ReadAll(IKIVFile* file, LONG segments, std::vector<uint32_t>* sums = nullptr)
{
    long long n = 0;
    for (LONG s = 1; s <= segments; ++s) {
        LONG records = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        if (FAILED(file->GetSegmentInfo(s, &records, &start, &stop, &a, &b)) || FAILED(file->FindRecord(s, 1))) break;
        for (LONG r = 0; r < records; ++r) {
            SAFEARRAY* record = nullptr;
            LONG count = 0;
            if (FAILED(file->ReadDataRecord(&record, &count))) return n;
            if (sums != nullptr) {
                VARIANT* data = nullptr;
                SafeArrayAccessData(record, reinterpret_cast<void**>(&data));
                if (sums->size() < static_cast<size_t>(count)) sums->resize(static_cast<size_t>(count));
                for (LONG i = 0; i < count; ++i) AddToChecksum((*sums)[static_cast<size_t>(i)], data[i]);
                SafeArrayUnaccessData(record);
            }
            SafeArrayDestroy(record);
            ++n;
        }
    }
    return n;
}

// The first record of the file, or null.
SAFEARRAY* FirstRecord(IKIVFile* file)
{
    SAFEARRAY* record = nullptr;
    LONG count = 0;
    if (FAILED(file->FindRecord(1, 1)) || FAILED(file->ReadDataRecord(&record, &count))) return nullptr;
    return record;
}

struct Shape {
    std::vector<VARTYPE> types;
    std::vector<UINT> textLengths;
    size_t texts = 0;
};

Shape ShapeOf(SAFEARRAY* record)
{
    Shape shape;
    VARIANT* data = nullptr;
    const ULONG count = record->rgsabound[0].cElements;
    SafeArrayAccessData(record, reinterpret_cast<void**>(&data));
    for (ULONG i = 0; i < count; ++i) {
        shape.types.push_back(data[i].vt);
        shape.textLengths.push_back(data[i].vt == VT_BSTR ? SysStringLen(data[i].bstrVal) : 0);
        if (data[i].vt == VT_BSTR) ++shape.texts;
    }
    SafeArrayUnaccessData(record);
    return shape;
}

// The interface's own cost of one record: the array, its VARIANTs and their texts, made and
// destroyed as a reader and its client do.
bool MakeAndDestroy(const Shape& shape, const OLECHAR* text)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(shape.types.size()));
    if (array == nullptr) return false;
    VARIANT* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (size_t i = 0; i < shape.types.size(); ++i) {
        data[i].vt = shape.types[i];
        data[i].llVal = static_cast<LONGLONG>(i);
        if (shape.types[i] == VT_BSTR) data[i].bstrVal = SysAllocStringLen(text, shape.textLengths[i]);
    }
    SafeArrayUnaccessData(array);
    SafeArrayDestroy(array);
    return true;
}

void Print(const std::string& task, double seconds, long long records, const std::string& more)
{
    std::printf("{\"task\": \"%s\", \"seconds\": %.6f, \"records\": %lld%s}\n", task.c_str(), seconds, records,
                more.c_str());
}

std::string Field(const char* name, long long value) { return std::string(", \"") + name + "\": " + std::to_string(value); }
std::string Field(const char* name, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, ", \"%s\": %.4f", name, value);
    return text;
}

int RunOnFile(const std::string& task, const std::string& path)
{
    KivClient client;
    IKIVFile* file = client.get();
    if (task == "open") {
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
        Print(task, t1 - t0, CountRecords(file, opened.segments),
              Field("heap_kept_bytes", static_cast<long long>(kept)) +
                  Field("resident_kept_bytes", static_cast<long long>(resident)) +
                  Field("peak_resident_bytes", static_cast<long long>(peak)) +
                  Field("binoc_point_size", static_cast<long long>(sizeof(CBinocPoint))));
        return 0;
    }
    if (task == "read" || task == "openread") {
        const double t0 = Seconds();
        const Opened opened = OpenFile(file, path);
        if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
        const long long expected = CountRecords(file, opened.segments);
        // The shape of a record, and what a bare array of that length costs in allocations.
        SAFEARRAY* first = FirstRecord(file);
        if (first == nullptr) return std::fprintf(stderr, "no record\n"), 1;
        const Shape shape = ShapeOf(first);
        SafeArrayDestroy(first);
        // Both counts take the platform's and the C++ heap's allocations.
        const Shape bare{std::vector<VARTYPE>(shape.types.size(), VT_I4), {}, 0};
        const uint64_t a0 = AllocationCount();
        MakeAndDestroy(bare, nullptr);
        const uint64_t arrayAllocations = AllocationCount() - a0;
        const double t1 = Seconds();
        const uint64_t before = AllocationCount();
        const long long n = ReadAll(file, opened.segments);
        const uint64_t allocations = AllocationCount() - before;
        const double t2 = Seconds();
        // The values, checked against the peers' outside the time taken.
        std::vector<uint32_t> sums;
        ReadAll(file, opened.segments, &sums);
        std::string checksums = ", \"sums\": {";
        for (size_t i = 0; i < sums.size() && i < opened.items.size(); ++i) {
            checksums += (i > 0 ? ", \"" : "\"") + opened.items[i] + "\": " + std::to_string(sums[i]);
        }
        checksums += "}";
        const double perRecord = n > 0 ? static_cast<double>(allocations) / static_cast<double>(n) : 0.0;
        Print(task, task == "read" ? t2 - t1 : (t2 - t1) + (t1 - t0), n,
              Field("expected_records", expected) + Field("allocations_per_record", perRecord) +
                  Field("array_allocations", static_cast<long long>(arrayAllocations)) +
                  Field("texts_per_record", static_cast<long long>(shape.texts)) + checksums);
        return 0;
    }
    if (task == "floor") {
        const Opened opened = OpenFile(file, path);
        if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
        const long long n = CountRecords(file, opened.segments);
        SAFEARRAY* first = FirstRecord(file);
        if (first == nullptr) return std::fprintf(stderr, "no record\n"), 1;
        const Shape shape = ShapeOf(first);
        SafeArrayDestroy(first);
        const std::u16string text(64, u'0');
        const double t0 = Seconds();
        for (long long i = 0; i < n; ++i) {
            if (!MakeAndDestroy(shape, text.c_str())) return std::fprintf(stderr, "out of memory\n"), 1;
        }
        Print(task, Seconds() - t0, n, "");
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
    // Keeps the stores from being optimised away.
    double sum = 0;
    for (const auto& block : blocks) sum += block.back().m_time;
    Print("points", t1 - t0, count,
          Field("peak_resident_bytes", static_cast<long long>(peak)) + Field("check", sum) +
              Field("binoc_point_size", static_cast<long long>(sizeof(CBinocPoint))));
    return 0;
}

// Columns made before the read, for every record of the file: what the bulk read writes into.
class PreparedColumns final : public ColumnSink {
public:
    explicit PreparedColumns(size_t rows) : m_room(rows) {}
    HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth) override
    {
        if (m_columns.empty()) {
            m_width = textWidth;
            for (size_t i = 0; i < items; ++i) m_columns.emplace_back((types[i] == VT_BSTR ? 2 * textWidth : 8) * m_room);
        }
        return m_size + count <= m_room && items == m_columns.size() ? S_OK : E_OUTOFMEMORY;
    }
    unsigned char* Rows(size_t item) override { return m_columns[item].data() + m_size * 8; }
    void PutText(size_t item, size_t row, const OLECHAR* text, size_t length) override
    {
        std::memcpy(m_columns[item].data() + (m_size + row) * 2 * m_width, text, length * sizeof(OLECHAR));
    }
    void Commit(size_t rows) override { m_size += rows; }
    size_t Size() const { return m_size; }

private:
    size_t m_room;
    size_t m_size = 0;
    size_t m_width = 0;
    std::vector<std::vector<unsigned char>> m_columns;
};

int ReadInBulk(const std::string& path)
{
    KivClient client;
    const Opened opened = OpenFile(client.get(), path);
    if (FAILED(opened.hr)) return std::fprintf(stderr, "open failed: %s\n", client.TakeLastError().c_str()), 1;
    const long long expected = CountRecords(client.get(), opened.segments);
    PreparedColumns columns(static_cast<size_t>(expected));
    CKIVFile& object = client.object();
    RunFailure failure;
    std::vector<RecordRun> runs;
    for (LONG s = 1; s <= opened.segments; ++s) {
        LONG records = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        client->GetSegmentInfo(s, &records, &start, &stop, &a, &b);
        RecordRun run;
        run.segment = s;
        run.count = static_cast<size_t>(records);
        runs.push_back(run);
    }
    // The first run makes the columns; the count starts behind it.
    size_t read = 0;
    RecordRun first = runs.front();
    first.count = 1;
    object.ReadRecords(first, columns, &read, &failure);
    runs.front().first = 2;
    runs.front().count -= 1;
    // Every operator new (the test support's heap hooks) and every platform allocation.
    const uint64_t before = AllocationCount();
    const double t0 = Seconds();
    for (const RecordRun& run : runs) {
        if (FAILED(object.ReadRecords(run, columns, &read, &failure))) return std::fprintf(stderr, "read failed\n"), 1;
    }
    const double t1 = Seconds();
    const uint64_t allocations = AllocationCount() - before;
    Print("bulk", t1 - t0, static_cast<long long>(columns.Size()),
          Field("expected_records", expected) + Field("allocations", static_cast<long long>(allocations)));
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
    long long check = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (columns[i] > 0) check += static_cast<unsigned char*>(blocks[i])[columns[i] / 2];
        if (columns[i] >= (size_t{1} << 20)) {
            VirtualFree(blocks[i], 0, MEM_RELEASE);
        } else {
            std::free(blocks[i]);
        }
    }
    Print("fresh", t1 - t0, 0, Field("bytes", bytes) + Field("check", check));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s open|read|openread|floor FILE | points COUNT | fresh SIZES\n", argv[0]);
        return 2;
    }
    const std::string task = argv[1];
    if (task == "points") return WritePoints(std::atoll(argv[2]));
    if (task == "fresh") return WriteFreshMemory(argv[2]);
    if (task == "bulk") return ReadInBulk(argv[2]);
    return RunOnFile(task, argv[2]);
}
