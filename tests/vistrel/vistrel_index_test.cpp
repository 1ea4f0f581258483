// The open's index over many lines: it commits its room in steps as it fills (by an eighth
// while the open still looks at every line, from the lines' length so far afterwards), and
// every record is still found at its own line after each step.
#include <gtest/gtest.h>

#include "vistrel_test_helpers.h"

namespace {

struct IndexCase {
    const char* name;
    VistrelLayout layout;
    // The first data line is made long by this many spaces after its time stamp or
    // characters of video path; count lines in all.
    size_t firstTimeStampPadding;
    size_t firstPathLength;
    int count;
};

TEST(VistrelIndex, EveryRecordIsFoundAcrossTheIndexSteps)
{
    const IndexCase cases[] = {
        // No line names a video, so the open reads every line as text; the long first line
        // makes it expect few, and the index grows by an eighth each time it is full.
        {"unnamed video", {true, false}, 300, 0, 40000},
        // The index learns better from the short lines after the first and takes steps of
        // 2 MiB (524,288 offsets) and more.
        {"long first line", {true, false}, 0, 300, 600000},
        {"no video column", {false, false}, 0, 0, 600000},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VistrelSample> samples = VistrelWriter::Recording(c.count, 7);
        samples[0].timeStamp += std::string(c.firstTimeStampPadding, ' ');
        if (c.firstPathLength > 0) samples[0].videoPath = "C:\\" + std::string(c.firstPathLength, 'v') + ".avi";
        TempDir dir;
        KivClient client;
        ASSERT_EQ(client.Open(WriteCsv(dir, VistrelWriter(c.layout).Header().Samples(samples).Text())).hr, S_OK);
        EXPECT_EQ(client.Segment(1).numberDataRecords, c.count);
        for (LONG record : {1, 2, 16384, 16385, 18432, 40000, 524288, 524289, 600000}) {
            if (record > c.count) continue;
            SCOPED_TRACE(record);
            ASSERT_EQ(client->FindRecord(1, record), S_OK);
            const ReadResult read = client.Read();
            ASSERT_EQ(read.hr, S_OK);
            EXPECT_EQ(read.values[0], "I4 " + std::to_string(record));
            EXPECT_EQ(read.values[2], "I4 " + std::to_string(record + 6));
        }
        EXPECT_EQ(client->FindRecord(1, c.count + 1), E_FAIL);
    }
}

}  // namespace
