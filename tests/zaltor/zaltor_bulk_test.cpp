// The bulk read of Zaltor files gives what FindRecord and ReadDataRecord on and on give (empty
// records past a segment's end included), ends as they end and leaves the object as they leave
// it: on recordings of one and both eyes, the bundled samples, and cut, flipped and miscounted
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bulk_run_reads.h"
#include "temp_dir.h"
#include "zaltor_recordings.h"

namespace {

class ZaltorBulkTest : public ::testing::Test {
protected:
    // Writes the bytes under the given name and has RunsThatDiffer read that file back; an empty
    // list means the runs agree. Each difference is a non-fatal failure, so the remaining files of
    // a test are still compared.
    void ExpectRunsAgree(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir.Write(name, bytes);
        for (const std::string& difference : RunsThatDiffer(path, RunOrder::ReadingOn)) {
            ADD_FAILURE() << difference;
        }
    }
    TempDir dir;
};

TEST_F(ZaltorBulkTest, RecordingsAndSamples)
{
    ExpectRunsAgree("monocular.eyd", BuildZaltorFile(ZaltorRecording(false)).bytes);
    ExpectRunsAgree("binocular.ehd", BuildZaltorFile(ZaltorRecording(true)).bytes);
    // The same recording as the line above, so these two cases differ in nothing but the
    // extension.
    ExpectRunsAgree("binocular.eyd", BuildZaltorFile(ZaltorRecording(true)).bytes);
    for (const auto& entry : std::filesystem::directory_iterator(KIV_EXAMPLES_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".eyd" && extension != ".ehd") continue;
        std::vector<uint8_t> bytes(static_cast<size_t>(entry.file_size()));
        FILE* in = std::fopen(entry.path().c_str(), "rb");
        if (in == nullptr) continue;
        // Shrinks the buffer to what was actually read, so a short read leaves no zero bytes at
        // the end.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        // The size test must come first, because begin() + 10 would pass the end of a shorter
        // file. Files with these extensions but another signature are skipped.
        if (bytes.size() < 10 || std::string(bytes.begin(), bytes.begin() + 10) != "EYEDAT V1.") continue;
        ExpectRunsAgree(entry.path().filename().string(), bytes);
    }
}

TEST_F(ZaltorBulkTest, ASegmentOverTwoRecordBlocks)
{
    // Runs from within the first record block of 65,500 records into the second, and longer
    // than one step of the bulk read, with every kind of value the items give.
    const int32_t count = 65500 + 40;
    ZaltorFile file;
    file.version = "V1.31BC";
    file.items = {{"HORZ_EYE_POS", "WORD"},   {"R_HORZ_EYE_POS", "WORD"}, {"PUPIL_DIAMETER", "WORD"},
                  {"R_PUPIL_DIAM", "WORD"},   {"R_EXT_DATA", "BYTE"},     {"EXTERNAL_DATA", "BYTE"},
                  {"MARK_FLAGS", "BYTE"},     {"MHT_X_POSITION", "WORD"}};
    ZaltorSegment segment{100, 100 + count, std::vector<ZaltorRecord>(static_cast<size_t>(count))};
    for (int32_t i = 0; i < count; ++i) {
        ZaltorRecord& r = segment.records[static_cast<size_t>(i)];
        r.Set("HORZ_EYE_POS", i % 3001 - 1500).Set("R_HORZ_EYE_POS", i % 2003).Set("R_PUPIL_DIAM", i % 301);
        r.Set("PUPIL_DIAMETER", i % 7 == 0 ? -3 : i % 509).Set("MHT_X_POSITION", i % 4001 - 2000);
        if (i % 11 == 0) r.Xdat(i % 256, (i / 3) % 256);
        if (i % 13 == 0) r.Mark(i % 8);
        if (i % 17 == 0) r.Skip(1);
    }
    segment.records.front().Start();
    segment.records.back().End();
    file.segments = {std::move(segment), ZaltorSegment{count + 300, count + 303, {Rec().Start(), Rec(), Rec().End()}}};
    ExpectRunsAgree("blocks.eyd", BuildZaltorFile(file).bytes);
}

TEST_F(ZaltorBulkTest, MiscountedCutAndFlippedFiles)
{
    ZaltorFile more = ZaltorRecording(true);
    // Replaces just the count in the header text; the directory and the records stay as they were.
    more.userSegments = 3;
    ExpectRunsAgree("miscounted.ehd", BuildZaltorFile(more).bytes);
    ZaltorFile fewer = ZaltorRecording(false);
    fewer.userSegments = 1;
    ExpectRunsAgree("fewer.eyd", BuildZaltorFile(fewer).bytes);

    const ZaltorBuild sound = BuildZaltorFile(ZaltorRecording(true));
    // dataEnd is where the last record stops, so the last two cuts lose the final 7 bytes and the
    // final byte of the record data.
    for (size_t cut : {size_t{2049}, size_t{2060}, sound.dataEnd - 7, sound.dataEnd - 1}) {
        ExpectRunsAgree("cut" + std::to_string(cut) + ".ehd",
                        std::vector<uint8_t>(sound.bytes.begin(), sound.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (size_t at : {size_t{2048}, size_t{2051}, size_t{2100}, sound.dataEnd - 3}) {
        for (uint8_t value : {0x00, 0x80, 0x20, 0xFF}) {
            // A fresh copy each time, so a file differs from the sound one in at most one byte.
            // Offset and value are both in the name, as in flipped2048_255.ehd.
            std::vector<uint8_t> flipped = sound.bytes;
            if (at >= flipped.size()) continue;
            flipped[at] = value;
            ExpectRunsAgree("flipped" + std::to_string(at) + "_" + std::to_string(value) + ".ehd", flipped);
        }
    }
}

}  // namespace
