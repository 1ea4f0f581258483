// Every allocation of the platform layer and of the C++ heap that a Zaltor session makes is
// failed once in turn:
// each call then gives S_OK, E_OUTOFMEMORY or E_FAIL, and nothing is left allocated.
#include <gtest/gtest.h>

#include <kiv_platform_ext.h>

#include <string>
#include <vector>

#include "heap_hooks.h"
#include "kiv_client.h"
#include "zaltor_test_support.h"

namespace {

bool Expected(HRESULT hr)
{
    return hr == S_OK || hr == E_OUTOFMEMORY || hr == E_FAIL;
}

// Opens the file, reads every record of both segments and one more, and asks for the
// segment, header and error information; each result in order.
std::vector<HRESULT> Session(IKIVFile* file, const std::string& path)
{
    std::vector<HRESULT> results;
    Bstr name(path);
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    results.push_back(
        HeapArmed([&] { return file->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes); }));
    if (SUCCEEDED(results.back())) SafeArrayDestroy(names);
    for (LONG segment = 1; segment <= 2; ++segment) {
        results.push_back(HeapArmed([&] { return file->FindRecord(segment, 1); }));
        for (int i = 0; i < 4; ++i) {
            SAFEARRAY* record = nullptr;
            LONG count = 0;
            results.push_back(HeapArmed([&] { return file->ReadDataRecord(&record, &count); }));
            if (SUCCEEDED(results.back())) SafeArrayDestroy(record);
        }
        LONG count = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        results.push_back(HeapArmed([&] { return file->GetSegmentInfo(segment, &count, &start, &stop, &a, &b); }));
    }
    KIVFile_HeaderData header = {};
    results.push_back(HeapArmed([&] { return file->GetFileInfo(&header); }));
    if (SUCCEEDED(results.back())) {
        for (BSTR text : {header.eyedat_file_name, header.system_type, header.monocular_or_binocular,
                          header.eyd_or_ehd, header.distance_units, header.angle_units, header.user_description,
                          header.creation_time}) {
            SysFreeString(text);
        }
    }
    results.push_back(HeapArmed([&] { return file->FindRecord(9, 1); }));
    BSTR error = nullptr;
    results.push_back(HeapArmed([&] { return file->GetLastError(&error); }));
    SysFreeString(error);
    results.push_back(HeapArmed([&] { return file->CloseFile(); }));
    return results;
}

ZaltorFile SweepRecording()
{
    ZaltorFile zaltor;
    zaltor.version = "V1.31BC";
    zaltor.items = Items({"HORZ_EYE_POS WORD", "R_HORZ_EYE_POS WORD", "PUPIL_DIAMETER WORD", "SCENE_NUM BYTE"});
    zaltor.segments = {SegmentOf(0, 3, {Rec().Set("HORZ_EYE_POS", 12), Rec(), Rec()}),
                       SegmentOf(10, 12, {Rec().Set("PUPIL_DIAMETER", 3), Rec()})};
    return zaltor;
}

// A clean session: everything succeeds, apart from the missing segment.
std::vector<HRESULT> CleanResults(size_t length)
{
    std::vector<HRESULT> expected(length, S_OK);
    expected[expected.size() - 3] = E_FAIL;
    return expected;
}

TEST(ZaltorAllocationTest, EveryFailedAllocationIsReportedAndNothingLeaks)
{
    TempDir dir;
    const std::string path = WriteZaltor(dir, "sweep.ehd", SweepRecording());
    MessageBoxCapture boxes;
    for (bool newTimeFormat : {false, true}) {
        TimeFormatScope format(newTimeFormat);
        for (ULONG n = 1;; ++n) {
            // The module's last-error text is taken first, so that the session's own take
            // does not count as a release.
            {
                KivClient client;
                client.TakeLastError();
            }
            const LONG64 liveBefore = KivPlatformLiveAllocations();
            const ULONG64 countBefore = KivPlatformAllocationCount();
            std::vector<HRESULT> results;
            {
                KivClient client;
                KivPlatformFailAllocation(n);
                results = Session(client.get(), path);
                KivPlatformFailAllocation(0);
            }
            const ULONG64 made = KivPlatformAllocationCount() - countBefore;
            for (size_t i = 0; i < results.size(); ++i) {
                EXPECT_TRUE(Expected(results[i])) << "allocation " << n << ", call " << i << ": " << std::hex
                                                  << results[i];
            }
            EXPECT_EQ(KivPlatformLiveAllocations(), liveBefore) << "allocation " << n;
            if (made < n) {
                // No allocation failed: the whole session succeeded, apart from the missing segment.
                EXPECT_EQ(results, CleanResults(results.size()));
                // The sweep failed each of the session's allocations in turn.
                EXPECT_GT(n, 30u);
                break;
            }
        }
    }
}

TEST(ZaltorAllocationTest, EveryFailedCppHeapAllocationIsReportedAndNothingLeaks)
{
    TempDir dir;
    const std::string path = WriteZaltor(dir, "sweep.ehd", SweepRecording());
    for (bool newTimeFormat : {false, true}) {
        TimeFormatScope format(newTimeFormat);
        uint64_t allocations = 0;
        {
            MessageBoxCapture boxes;
            KivClient client;
            client.TakeLastError();
            const uint64_t start = HeapArmedAllocationCount();
            const std::vector<HRESULT> results = Session(client.get(), path);
            allocations = HeapArmedAllocationCount() - start;
            ASSERT_EQ(results, CleanResults(results.size()));
        }
        // The reader, its header texts, item list and segments.
        ASSERT_GT(allocations, 5u);
        for (uint64_t n = 1; n <= allocations + 1; ++n) {
            {
                KivClient client;
                client.TakeLastError();
            }
            const int64_t heapBefore = HeapLiveAllocations();
            const LONG64 platformBefore = KivPlatformLiveAllocations();
            {
                // The messages the open shows are kept in this block, so they are gone before counting.
                MessageBoxCapture boxes;
                KivClient client;
                HeapFailAllocation(n);
                const std::vector<HRESULT> results = Session(client.get(), path);
                HeapFailAllocation(0);
                for (size_t i = 0; i < results.size(); ++i) {
                    EXPECT_TRUE(Expected(results[i])) << "allocation " << n << ", call " << i << ": " << std::hex
                                                      << results[i];
                }
                // Each failure is reported by the call it met; past the last one nothing fails.
                EXPECT_EQ(results == CleanResults(results.size()), n == allocations + 1) << "allocation " << n;
                client.TakeLastError();
            }
            EXPECT_EQ(HeapLiveAllocations(), heapBefore) << "allocation " << n;
            EXPECT_EQ(KivPlatformLiveAllocations(), platformBefore) << "allocation " << n;
        }
    }
}

}  // namespace
