// Damaged copies of the bundled samples: every prefix (an even spread of them) and every
// single-byte change near the start, where the headers are, and near the end, where the
// directories are, opens and reads to the end with S_OK or a reported failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "damage_driver.h"
#include "temp_dir.h"

namespace {

struct Sample {
    const char* file;
    size_t headBytes;
};

class SampleDamage : public ::testing::TestWithParam<Sample> {};

TEST_P(SampleDamage, PrefixesAndByteChangesAreReported)
{
    const Sample sample = GetParam();
    const std::vector<uint8_t> bytes = ReadWholeFile(std::string(KIV_EXAMPLES_DIR) + "/" + sample.file);
    ASSERT_GT(bytes.size(), 100u) << sample.file;
    const size_t tail = std::min<size_t>(bytes.size(), 160);
    const ByteRanges mutate = {{0, sample.headBytes}, {bytes.size() - tail, bytes.size()}};
    // An EYEDAT open may fail without a reason by design; the others always give one.
    const bool eyedat = bytes.size() > 6 && std::string(bytes.begin(), bytes.begin() + 6) == "EYEDAT";
    const SweepSummary summary = SweepDamage(sample.file, bytes, mutate, 1024, eyedat);
    EXPECT_GT(summary.openedOk, 0);
    EXPECT_TRUE(summary.problems.empty()) << summary.problems.size() << " problems of " << summary.files
                                          << ", first: " << summary.problems[0];
}

INSTANTIATE_TEST_SUITE_P(BundledSamples, SampleDamage,
                         ::testing::Values(Sample{"mirvex_binocular.eyd", 1400}, Sample{"zaltor_monocular.eyd", 1000},
                                           Sample{"zaltor_binocular.ehd", 1000}, Sample{"vistrel_scene.csv", 600}));

}  // namespace
