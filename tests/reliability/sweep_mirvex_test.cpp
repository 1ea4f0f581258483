// Damaged Mirvex files: every prefix, and every single-byte change of the text header and
// of both directories, opens and reads to the end with S_OK or a reported failure.
#include <gtest/gtest.h>

#include "damage_driver.h"
#include "mirvex_fixture_writer.h"

namespace {

void Sweep(const MirvexPlan& plan)
{
    const MirvexFile file = BuildMirvexFile(plan);
    const ByteRanges mutate = {{0, file.layout.firstRecord}, {file.layout.segmentDirectory, file.bytes.size()}};
    const SweepSummary summary = SweepDamage("run.dat", file.bytes, mutate);
    EXPECT_GT(summary.openedOk, 0);
    EXPECT_TRUE(summary.problems.empty()) << summary.problems.size() << " problems of " << summary.files
                                          << ", first: " << summary.problems[0];
}

TEST(MirvexDamage, MonocularRecording)
{
    Sweep(MonocularRecording());
}

TEST(MirvexDamage, BinocularRecordingWithLineFeeds)
{
    MirvexPlan plan = BinocularRecording();
    plan.lineEnd = "\n";
    Sweep(plan);
}

}  // namespace
