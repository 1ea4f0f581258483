// Every allocation that a Mirvex session makes may fail, of the platform (texts, arrays) and of
// the C++ heap (the reader's containers): each call then ends with E_OUTOFMEMORY (or a
// reported failure), nothing leaks, and the session can go on.
#include <gtest/gtest.h>

#include <kiv_platform_ext.h>

#include <string>
#include <vector>

#include "heap_hooks.h"
#include "mirvex_test_helpers.h"

namespace {

struct SessionResult {
    std::vector<HRESULT> results;
    bool complete = false;  // every call succeeded
};

bool Acceptable(HRESULT hr)
{
    return hr == S_OK || hr == E_OUTOFMEMORY || hr == E_FAIL;
}

// Opens the file, reads every record, asks for the header, a segment and an overtime entry,
// and takes the last-error text.
SessionResult RunSession(IKIVFile* file, const std::string& path)
{
    SessionResult session;
    Bstr name(path);
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    HRESULT hr = HeapArmed([&] { return file->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes); });
    session.results.push_back(hr);
    if (SUCCEEDED(hr)) SafeArrayDestroy(names);
    bool allOk = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) {
        for (int i = 0; i < 20; ++i) {
            SAFEARRAY* record = nullptr;
            LONG count = 0;
            hr = HeapArmed([&] { return file->ReadDataRecord(&record, &count); });
            if (SUCCEEDED(hr)) SafeArrayDestroy(record);
            session.results.push_back(hr);
            if (hr == E_OUTOFMEMORY) {
                allOk = false;
                continue;
            }
            if (FAILED(hr)) break;  // the end of the data
        }
        KIVFile_HeaderData header = {};
        hr = HeapArmed([&] { return file->GetFileInfo(&header); });
        session.results.push_back(hr);
        allOk = allOk && SUCCEEDED(hr);
        if (SUCCEEDED(hr)) {
            for (BSTR text : {header.eyedat_file_name, header.system_type, header.monocular_or_binocular,
                              header.eyd_or_ehd, header.distance_units, header.angle_units, header.user_description,
                              header.creation_time}) {
                SysFreeString(text);
            }
        }
        LONG a, b, c, d, e;
        double start, stop;
        hr = HeapArmed([&] { return file->GetSegmentInfo(1, &a, &start, &stop, &b, &c); });
        session.results.push_back(hr);
        hr = HeapArmed([&] { return file->GetOvertimeInfo(1, &a, &b, &c, &d); });
        session.results.push_back(hr);
        hr = HeapArmed([&] { return file->FindRecordByTime(1, 20, &e); });
        session.results.push_back(hr);
        allOk = allOk && SUCCEEDED(hr);
    }
    BSTR text = nullptr;
    session.results.push_back(HeapArmed([&] { return file->GetLastError(&text); }));
    SysFreeString(text);
    session.results.push_back(HeapArmed([&] { return file->CloseFile(); }));
    session.complete = allOk;
    return session;
}

TEST_F(MirvexTest, EveryAllocationFailureIsReportedAndNothingLeaks)
{
    for (bool newTimeFormat : {false, true}) {
        client->SetTimeFormat(newTimeFormat ? VARIANT_TRUE : VARIANT_FALSE);
        for (const MirvexPlan& plan : {MonocularRecording(), BinocularRecording()}) {
            const std::string path = Write(plan);
            // The run without injected failures must complete, or the sweep proves nothing; it
            // also tells how many allocations a session makes.
            const ULONG64 start = KivPlatformAllocationCount();
            ASSERT_TRUE(RunSession(client.get(), path).complete);
            const ULONG64 allocations = KivPlatformAllocationCount() - start;
            ASSERT_GT(allocations, 10u);
            for (ULONG n = 1; n <= allocations + 1; ++n) {
                const LONG64 before = KivPlatformLiveAllocations();
                KivPlatformFailAllocation(n);
                const SessionResult session = RunSession(client.get(), path);
                KivPlatformFailAllocation(0);
                for (HRESULT hr : session.results) EXPECT_TRUE(Acceptable(hr)) << "n = " << n << " hr = " << hr;
                EXPECT_EQ(KivPlatformLiveAllocations(), before) << "n = " << n;
                // Past the last allocation nothing fails any more.
                if (n == allocations + 1) {
                    EXPECT_TRUE(session.complete);
                }
            }
        }
    }
}

TEST_F(MirvexTest, EveryCppHeapFailureIsReportedAndNothingLeaks)
{
    for (bool newTimeFormat : {false, true}) {
        client->SetTimeFormat(newTimeFormat ? VARIANT_TRUE : VARIANT_FALSE);
        for (const MirvexPlan& plan : {MonocularRecording(), BinocularRecording()}) {
            const std::string path = Write(plan);
            const uint64_t start = HeapArmedAllocationCount();
            ASSERT_TRUE(RunSession(client.get(), path).complete);
            const uint64_t allocations = HeapArmedAllocationCount() - start;
            // The open makes the header's lines, the item lists and the directories.
            ASSERT_GT(allocations, 5u);
            for (uint64_t n = 1; n <= allocations + 1; ++n) {
                const int64_t heapBefore = HeapLiveAllocations();
                const LONG64 platformBefore = KivPlatformLiveAllocations();
                {
                    HeapFailAllocation(n);
                    const SessionResult session = RunSession(client.get(), path);
                    HeapFailAllocation(0);
                    for (HRESULT hr : session.results) EXPECT_TRUE(Acceptable(hr)) << "n = " << n << " hr = " << hr;
                    // Each failure is reported by the call it met, and past the last
                    // allocation nothing fails any more.
                    EXPECT_EQ(session.complete, n == allocations + 1) << "n = " << n;
                }
                // Counted once the session's own list of results is gone.
                EXPECT_EQ(HeapLiveAllocations(), heapBefore) << "n = " << n;
                EXPECT_EQ(KivPlatformLiveAllocations(), platformBefore) << "n = " << n;
            }
        }
    }
}

// A record whose array cannot be made is not consumed: the next read delivers it.
TEST_F(MirvexTest, ARecordLostToMemoryIsReadAgain)
{
    OpenOk(MonocularRecording());
    const std::vector<std::string> first = ReadOne();
    for (ULONG n = 1; n <= 2; ++n) {
        ASSERT_EQ(client->FindRecord(1, 2), S_OK);
        KivPlatformFailAllocation(n);
        SAFEARRAY* record = nullptr;
        LONG count = 0;
        const HRESULT hr = client->ReadDataRecord(&record, &count);
        KivPlatformFailAllocation(0);
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "n = " << n;
        const std::vector<std::string> again = ReadOne();
        ASSERT_GT(again.size(), 2u);
        EXPECT_EQ(again[1], "I4 2") << "n = " << n;
    }
    EXPECT_EQ(first[1], "I4 1");
}

}  // namespace
