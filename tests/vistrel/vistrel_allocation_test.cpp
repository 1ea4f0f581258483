// Every allocation of a Vistrel session failing in turn, of the platform and of the C++ heap:
// each call reports S_OK,
// E_OUTOFMEMORY or E_FAIL, a record read without memory can be read again, and nothing
// stays allocated afterwards.
#include <gtest/gtest.h>

#include <kiv_platform_ext.h>

#include "heap_hooks.h"
#include "vistrel_test_helpers.h"

namespace {

// The rendered elements of an array, read straight from its storage so that describing a
// record allocates nothing of the platform's.
std::vector<std::string> Elements(SAFEARRAY* array)
{
    std::vector<std::string> out;
    const auto* data = static_cast<const VARIANT*>(array->pvData);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) out.push_back(DescribeVariant(data[i]));
    return out;
}

bool Allowed(HRESULT hr)
{
    return hr == S_OK || hr == E_OUTOFMEMORY || hr == E_FAIL;
}

struct Session {
    std::vector<HRESULT> results;
    std::vector<std::vector<std::string>> records;
    std::string video;
};

// Opens the file and uses every operation once, reading each record; a read that ran out of
// memory is tried again.
Session RunSession(KivClient& client, BSTR name)
{
    Session s;
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    const HRESULT open = HeapArmed([&] { return client->OpenFileForReading(name, &segments, &names, &items, &overtimes); });
    s.results.push_back(open);
    if (open != S_OK) return s;
    SafeArrayDestroy(names);

    KIVFile_HeaderData header = {};
    s.results.push_back(HeapArmed([&] { return client->GetFileInfo(&header); }));
    for (BSTR text : {header.eyedat_file_name, header.system_type, header.monocular_or_binocular, header.eyd_or_ehd,
                      header.distance_units, header.angle_units, header.user_description, header.creation_time}) {
        SysFreeString(text);
    }
    LONG records = 0, first = 0, firstRight = 0;
    double start = 0, stop = 0;
    s.results.push_back(HeapArmed([&] { return client->GetSegmentInfo(1, &records, &start, &stop, &first, &firstRight); }));
    LONG field = 0;
    s.results.push_back(HeapArmed([&] { return client->FindRecordByTime(1, 0, &field); }));
    s.results.push_back(HeapArmed([&] { return client->FindRecord(1, 7); }));
    s.results.push_back(HeapArmed([&] { return client->FindRecord(1, 1); }));

    for (int attempts = 0; attempts < 100; ++attempts) {
        SAFEARRAY* data = nullptr;
        LONG count = 0;
        const HRESULT hr = HeapArmed([&] { return client->ReadDataRecord(&data, &count); });
        s.results.push_back(hr);
        if (hr == E_FAIL) break;
        if (hr == S_OK) {
            s.records.push_back(Elements(data));
            SafeArrayDestroy(data);
        }
    }

    VARIANT_BOOL isCsv = 0;
    BSTR video = nullptr;
    LONG startRecord = 0;
    const HRESULT hr = HeapArmed([&] { return client->GetVideoFileInfo(&isCsv, &video, &startRecord); });
    s.results.push_back(hr);
    if (hr == S_OK) s.video = Utf8(video) + " " + std::to_string(startRecord);
    SysFreeString(video);
    s.results.push_back(HeapArmed([&] { return client->CloseFile(); }));
    return s;
}

// Seven records, two of them naming a video, a short line and a last line of one field.
std::string WriteSweepFile(const TempDir& dir)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(5, 10);
    samples[1].videoPath = "C:\\one.avi";
    samples[3].videoPath = "C:\\two.avi";
    return WriteCsv(dir, VistrelWriter({true, true}).Header().Samples(samples).Line("").Line("7").Text());
}

TEST(VistrelAllocation, EveryFailedAllocationIsReportedAndFreed)
{
    TempDir dir;
    const std::string path = WriteSweepFile(dir);
    KivClient client;
    const Bstr name(path);

    client.TakeLastError();
    const Session clean = RunSession(client, name.get());
    ASSERT_EQ(clean.records.size(), 7u);
    ASSERT_EQ(clean.video, "C:\\two.avi 4");
    client.TakeLastError();
    const LONG64 live = KivPlatformLiveAllocations();

    for (ULONG n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const ULONG64 before = KivPlatformAllocationCount();
        KivPlatformFailAllocation(n);
        const Session s = RunSession(client, name.get());
        KivPlatformFailAllocation(0);
        const ULONG64 made = KivPlatformAllocationCount() - before;
        for (HRESULT hr : s.results) EXPECT_TRUE(Allowed(hr)) << std::hex << hr;
        if (s.results.front() == S_OK) {
            // The failed read is read again, so the records come out whole and in order.
            EXPECT_EQ(s.records, clean.records);
            if (!s.video.empty()) {
                EXPECT_EQ(s.video, clean.video);
            }
        }
        client.TakeLastError();
        EXPECT_EQ(KivPlatformLiveAllocations(), live);
        // Once the n-th allocation is beyond the session, nothing failed and the sweep is done.
        if (made < n) {
            EXPECT_EQ(s.results, clean.results);
            break;
        }
        ASSERT_LT(n, 10000u);
    }
}

TEST(VistrelAllocation, EveryFailedCppHeapAllocationIsReportedAndFreed)
{
    TempDir dir;
    const std::string path = WriteSweepFile(dir);
    KivClient client;
    const Bstr name(path);

    client.TakeLastError();
    const uint64_t start = HeapArmedAllocationCount();
    const Session clean = RunSession(client, name.get());
    const uint64_t allocations = HeapArmedAllocationCount() - start;
    ASSERT_EQ(clean.records.size(), 7u);
    ASSERT_GT(allocations, 0u);
    client.TakeLastError();
    const LONG64 live = KivPlatformLiveAllocations();

    for (uint64_t n = 1; n <= allocations + 1; ++n) {
        SCOPED_TRACE("C++ heap allocation " + std::to_string(n) + " fails");
        const int64_t heapBefore = HeapLiveAllocations();
        {
            HeapFailAllocation(n);
            const Session s = RunSession(client, name.get());
            HeapFailAllocation(0);
            for (HRESULT hr : s.results) EXPECT_TRUE(Allowed(hr)) << std::hex << hr;
            if (s.results.front() == S_OK) {
                EXPECT_EQ(s.records, clean.records);
            }
            // Each failure is reported by the call it met; past the last one nothing fails.
            EXPECT_EQ(s.results == clean.results, n == allocations + 1);
        }
        client.TakeLastError();
        EXPECT_EQ(HeapLiveAllocations(), heapBefore);
        EXPECT_EQ(KivPlatformLiveAllocations(), live);
    }
}

}  // namespace
