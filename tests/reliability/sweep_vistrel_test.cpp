// Damaged scene files: every prefix and every single-byte change of the header line and the
// first data lines opens and reads to the end with S_OK or a reported failure.
#include <gtest/gtest.h>

#include "damage_driver.h"
#include "vistrel_fixture_writer.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(VistrelDamage, PrefixesAndByteChangesAreReportedNeverSilent)
{
    VistrelLayout layout;
    layout.videoColumn = true;
    layout.mouseColumns = true;
    std::vector<VistrelSample> samples = VistrelWriter::Recording(12, 500);
    samples[3].videoPath = "C:\\scene\\run1.avi";
    VistrelWriter writer(layout);
    writer.CrLf().Header().Samples(samples).Line("").Line("1,2").Samples(VistrelWriter::Recording(3, 520));
    const std::vector<uint8_t> bytes = Bytes(writer.Text());
    // The header line and the first three data lines get every single-byte change.
    size_t mutateEnd = 0;
    for (int lines = 0; lines < 4 && mutateEnd < bytes.size(); ++mutateEnd) {
        if (bytes[mutateEnd] == '\n') ++lines;
    }
    const SweepSummary summary = SweepDamage("scene.csv", bytes, {{0, mutateEnd}});
    EXPECT_GT(summary.openedOk, 0);
    EXPECT_TRUE(summary.problems.empty()) << summary.problems.size() << " problems, first: " << summary.problems[0];
}

}  // namespace
