// The bundled samples in examples/ are exactly what the generator builds from the fixture
// writers, so that a change to a writer or to a sample shows up here. After a deliberate
// change, regenerate them with examples/regenerate.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "sample_files.h"
#include "temp_dir.h"

namespace {

const std::string kExamples = KIV_EXAMPLES_DIR;

TEST(SampleFilesTest, BundledCopiesEqualWhatTheGeneratorBuilds)
{
    const std::vector<SampleFile> built = BuildSampleFiles();
    std::vector<std::string> names;
    for (const SampleFile& file : built) {
        names.push_back(file.name);
        const std::string path = kExamples + "/" + file.name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
        EXPECT_TRUE(ReadWholeFile(path) == file.bytes) << path << " differs from what the generator builds";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"mirvex_binocular.eyd", "vistrel_scene.csv", "zaltor_monocular.eyd",
                                               "zaltor_binocular.ehd"}));
}

// Every data file in examples/ is one the generator makes: none is left behind from an
// earlier generation.
TEST(SampleFilesTest, NoOtherDataFilesAreBundled)
{
    std::set<std::string> built;
    for (const SampleFile& file : BuildSampleFiles()) built.insert(file.name);
    const std::set<std::string> sources = {"CMakeLists.txt", "generate_samples.cpp", "sample_files.cpp",
                                           "sample_files.h", "README.md", "regenerate",
                                           // The pictures README shows, drawn from a sample.
                                           "plot_sample", "mirvex_binocular.png", "mirvex_binocular_gaze.png"};
    for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
        const std::string name = entry.path().filename().string();
        if (sources.count(name) != 0) continue;
        EXPECT_EQ(built.count(name), 1u) << name << " is not made by the generator";
    }
}

}  // namespace
