// Damaged files: whatever bytes a file holds, every call returns S_OK or E_FAIL and reads
// nothing outside its buffers (the sanitized build checks the second part).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mirvex_test_helpers.h"

namespace {

// Opens the file and, if that works, runs every query and reads until the data ends.
void Exercise(KivClient& client, const std::string& path)
{
    const OpenResult open = client.Open(path);
    ASSERT_TRUE(open.hr == S_OK || open.hr == E_FAIL) << open.hr;
    if (FAILED(open.hr)) return;
    for (int i = 0; i < 40; ++i) {
        const ReadResult read = client.Read();
        ASSERT_TRUE(read.hr == S_OK || read.hr == E_FAIL) << read.hr;
        if (FAILED(read.hr)) break;
        ASSERT_EQ(read.values.size(), static_cast<size_t>(open.itemCount));
    }
    for (LONG segment : {1, open.segmentCount}) {
        for (LONG field : {1, 2, 5, 1000000}) {
            const HRESULT hr = client->FindRecord(segment, field);
            ASSERT_TRUE(hr == S_OK || hr == E_FAIL);
            if (SUCCEEDED(hr)) {
                const ReadResult read = client.Read();
                ASSERT_TRUE(read.hr == S_OK || read.hr == E_FAIL);
            }
        }
        const SegmentInfo info = client.Segment(segment);
        ASSERT_TRUE(info.hr == S_OK || info.hr == E_FAIL);
    }
    LONG a, b, c, d;
    const HRESULT hr = client->GetOvertimeInfo(1, &a, &b, &c, &d);
    ASSERT_TRUE(hr == S_OK || hr == E_FAIL);
    ASSERT_EQ(client.Header().hr, S_OK);
}

TEST_F(MirvexTest, EveryCutOfARecordingIsHandled)
{
    const std::vector<uint8_t> whole = BuildMirvexFile(MonocularRecording()).bytes;
    for (size_t length = 101; length < whole.size(); length += 3) {
        Exercise(client, Write(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))));
    }
}

TEST_F(MirvexTest, ChangedBytesAreHandled)
{
    std::mt19937 random(20260302);
    for (const MirvexPlan& plan : {MonocularRecording(), BinocularRecording()}) {
        const MirvexFile file = BuildMirvexFile(plan);
        // Most changes go to the binary part behind the header, where the offsets and counts are.
        std::uniform_int_distribution<size_t> anywhere(18, file.bytes.size() - 1);
        std::uniform_int_distribution<size_t> binary(file.layout.firstRecord, file.bytes.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = file.bytes;
            const int changes = 1 + round % 4;
            for (int i = 0; i < changes; ++i) {
                const size_t at = (round % 3 == 0) ? anywhere(random) : binary(random);
                // Marks and the extremes of 32-bit numbers are the interesting values.
                static const uint8_t kValues[] = {0x00, 0x7F, 0x80, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
                bytes[at] = (round % 2 == 0) ? kValues[static_cast<size_t>(byte(random)) % 9]
                                             : static_cast<uint8_t>(byte(random));
            }
            Exercise(client, Write(bytes));
        }
    }
}

}  // namespace
