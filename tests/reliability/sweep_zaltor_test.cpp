// Damaged EYEDAT files: every prefix, and every single-byte change of the header, item
// table and segment directory, opens and reads to the end with S_OK or a reported failure
// (a message box, or for some failures of this format's open, by design, nothing).
#include <gtest/gtest.h>

#include "damage_driver.h"
#include "zaltor_recordings.h"

namespace {

void Sweep(const ZaltorFile& file, const char* name)
{
    const ZaltorBuild build = BuildZaltorFile(file);
    const ByteRanges mutate = {{0, 1000}, {file.dataStart, file.dataStart + 48}};
    const SweepSummary summary = SweepDamage(name, build.bytes, mutate, 2048, true);
    EXPECT_GT(summary.openedOk, 0);
    EXPECT_TRUE(summary.problems.empty()) << summary.problems.size() << " problems of " << summary.files
                                          << ", first: " << summary.problems[0];
}

TEST(ZaltorDamage, MonocularEyeOnly)
{
    Sweep(ZaltorRecording(false), "run.eyd");
}

TEST(ZaltorDamage, BinocularEyeHead)
{
    Sweep(ZaltorRecording(true), "run.ehd");
}

}  // namespace
