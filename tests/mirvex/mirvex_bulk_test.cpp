// The bulk read of Mirvex files gives what FindRecord and ReadDataRecord on and on give, ends
// as they end and leaves the object as they leave it: on long recordings with losses, both
// eyes, converted values, the bundled sample, and cut, flipped and miscounted files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bulk_run_reads.h"
#include "kivfile_recordings.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"

namespace {

class MirvexBulkTest : public ::testing::Test {
protected:
    void ExpectRunsAgree(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir.Write(name, bytes);
        for (const std::string& difference : RunsThatDiffer(path, RunOrder::ReadingOn)) {
            ADD_FAILURE() << difference;
        }
    }
    TempDir dir;
};

MirvexPlan WithScaledSingle(MirvexPlan plan)
{
    plan.userItems.push_back({"scaled_single", "VT_R4", "0,5", {}});
    for (MirvexSegment& segment : plan.segments) {
        for (size_t i = 0; i < segment.records.size(); ++i) segment.records[i].values.push_back(0.75 * double(i));
    }
    return plan;
}

TEST_F(MirvexBulkTest, RecordingsAndSamples)
{
    ExpectRunsAgree("long.dat", BuildMirvexFile(LongMirvex(3, 40)).bytes);
    // More blocks than one fill of the read-ahead buffer, whose ends cut blocks.
    ExpectRunsAgree("longer.dat", BuildMirvexFile(LongMirvex(2, 3000)).bytes);
    ExpectRunsAgree("monocular.dat", BuildMirvexFile(MonocularRecording()).bytes);
    ExpectRunsAgree("binocular.dat", BuildMirvexFile(BinocularRecording()).bytes);
    ExpectRunsAgree("converted.dat", BuildMirvexFile(WithScaledSingle(LongMirvex(2, 700))).bytes);
    for (const auto& entry : std::filesystem::directory_iterator(KIV_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".eyd") continue;
        std::vector<uint8_t> bytes(static_cast<size_t>(entry.file_size()));
        FILE* in = std::fopen(entry.path().c_str(), "rb");
        if (in == nullptr) continue;
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        // Only the Mirvex samples begin with their section header.
        if (bytes.size() < 18 || std::string(bytes.begin(), bytes.begin() + 18) != "[File_Description]") continue;
        ExpectRunsAgree(entry.path().filename().string(), bytes);
    }
}

TEST_F(MirvexBulkTest, MiscountedCutAndFlippedFiles)
{
    // The directory counts one record too many: the end block is read as a record.
    MirvexPlan overcounted = LongMirvex(2, 30);
    overcounted.segments[0].numberDataRecords = 31;
    ExpectRunsAgree("overcounted.dat", BuildMirvexFile(overcounted).bytes);
    MirvexPlan undercounted = LongMirvex(2, 30);
    undercounted.segments[1].numberDataRecords = 12;
    ExpectRunsAgree("undercounted.dat", BuildMirvexFile(undercounted).bytes);
    // A block without a record mark inside a segment: the run fails there.
    MirvexPlan unmarked = LongMirvex(2, 3000);
    unmarked.segments[1].records[2500].mark = 0x17;
    ExpectRunsAgree("unmarked.dat", BuildMirvexFile(unmarked).bytes);

    const MirvexFile sound = BuildMirvexFile(LongMirvex(2, 300));
    const size_t first = sound.layout.firstRecord;
    for (size_t cut : {first + 1, first + 31 * 7 + 5, first + 31 * 300, first + 31 * 301 + 1, sound.bytes.size() - 3}) {
        ExpectRunsAgree("cut" + std::to_string(cut) + ".dat",
                        std::vector<uint8_t>(sound.bytes.begin(), sound.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (size_t at : {first, first + 2, first + 31 * 40 + 2, first + 31 * 299, first + 31 * 300, sound.bytes.size() - 20}) {
        for (uint8_t value : {0x00, 0xFA, 0xFB, 0xFE, 0x7F}) {
            std::vector<uint8_t> flipped = sound.bytes;
            flipped[at] = value;
            ExpectRunsAgree("flipped" + std::to_string(at) + "_" + std::to_string(value) + ".dat", flipped);
        }
    }
}

}  // namespace
