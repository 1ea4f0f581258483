// The bulk read of Vistrel files gives what FindRecord(1, k) and ReadDataRecord give for every
// record k, ends as they end and leaves the object as they leave it (position, video path and
// its first frame, last-error text), on one thread and on several: on recordings of every
// layout, the bundled sample, and cut and flipped files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bulk_run_reads.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"

namespace {

struct File {
    std::string name;
    std::string bytes;
};

// Long enough for several threads and pieces: lines with and without a video, short lines
// between data lines, numbers in every form the conversion meets.
std::string ThreadedRecording(bool withLongLine)
{
    VistrelWriter writer({true, true});
    writer.Header();
    std::vector<VistrelSample> samples = VistrelWriter::Recording(60000, 500);
    const char* const numbers[] = {"1e3", "-0.000123456789012345678", "12345678901234567890.5", "0x1p3", "nan", "-inf",
                                   " 7.25 ", "5,", "+.5e-2", "1.7976931348623157e309", "4.9e-325", "12abc"};
    for (size_t i = 0; i < samples.size(); ++i) {
        VistrelSample& s = samples[i];
        if (i % 9000 == 17) s.videoPath = "scene_" + std::to_string(i) + ".avi\r";
        if (i % 1000 == 999) {
            // A line whose numbers are written by hand.
            std::string line = s.timeStamp + "," + std::to_string(s.frame);
            for (int c = 0; c < 7; ++c) line += std::string(",") + numbers[(i / 1000 + c) % 12];
            writer.Line(line + ",,3,4");
            continue;
        }
        if (withLongLine && i == 41234) {
            writer.Line(VistrelWriter::SampleText(s, {true, true}) + std::string(500, ' '));
            continue;
        }
        writer.Sample(s);
        if (i % 777 == 5) writer.Line("short");
    }
    return writer.Text();
}

std::vector<File> Recordings()
{
    std::vector<File> files;
    for (int layout = 0; layout < 4; ++layout) {
        const VistrelLayout columns{(layout & 1) != 0, (layout & 2) != 0};
        VistrelWriter writer(columns);
        if (layout == 3) writer.CrLf();
        writer.Header();
        std::vector<VistrelSample> samples = VistrelWriter::Recording(40, 1000 + layout);
        samples[3].videoPath = "first.avi";
        samples[20].videoPath = "second.avi";
        samples[7].timeStamp = "00:00:\xe9" "1:23";  // not ASCII
        for (size_t i = 0; i < samples.size(); ++i) {
            writer.Sample(samples[i]);
            if (i == 4) writer.Line("");
            if (i == 9) writer.Line("0,1,2");  // a short line between data lines
            if (i == 12) writer.Line("00:00:01:00,77");  // fewer fields than the header
        }
        writer.Raw("00:00:09:00,999,1,2,3,4,5,6,7");  // the last line has no line feed
        files.push_back({"layout" + std::to_string(layout) + ".csv", writer.Text()});
    }
    files.push_back({"threaded.csv", ThreadedRecording(false)});
    files.push_back({"long_line.csv", ThreadedRecording(true)});
    for (const auto& entry : std::filesystem::directory_iterator(KIV_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".csv") continue;
        std::string bytes(static_cast<size_t>(entry.file_size()), '\0');
        FILE* in = std::fopen(entry.path().c_str(), "rb");
        if (in == nullptr) continue;
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        files.push_back({entry.path().filename().string(), bytes});
    }
    return files;
}

class VistrelBulkTest : public ::testing::Test {
protected:
    void ExpectRunsAgree(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.Write(name, bytes);
        for (const std::string& difference : RunsThatDiffer(path, RunOrder::ByNumber)) ADD_FAILURE() << difference;
    }
    TempDir dir;
};

TEST_F(VistrelBulkTest, RecordingsAndSamples)
{
    for (const File& file : Recordings()) ExpectRunsAgree(file.name, file.bytes);
}

TEST_F(VistrelBulkTest, AFileReadInManyPieces)
{
    // More lines and more bytes than one piece of the bulk read holds, with a video named in
    // the second piece and a line too long to read in the third.
    VistrelWriter writer({true, false});
    writer.Header();
    const int lines = 700000;
    for (int i = 0; i < lines; ++i) {
        if (i == 600000) {
            writer.Line("00:00:00:00," + std::string(450, '7'));
            continue;
        }
        writer.Line("00:00:" + std::to_string(10 + i % 50) + ":00," + std::to_string(i) + ",1.5,2,3,4,5,6,7," +
                    (i == 300001 ? "late.avi" : ""));
    }
    const std::string path = dir.Write("pieces.csv", writer.Text());
    RecordRun run;
    run.count = lines;
    RunReads expected;
    ASSERT_TRUE(ReadRunByInterface(path, run, RunOrder::ByNumber, &expected));
    ASSERT_EQ(expected.rows.size(), 600000u);
    for (unsigned threads : {1u, 4u}) {
        run.threads = threads;
        EXPECT_EQ(FirstDifference(expected, ReadRunInBulk(path, run)), "") << threads << " threads";
    }
}

TEST_F(VistrelBulkTest, CutAndFlippedFiles)
{
    const std::string sound = ThreadedRecording(false).substr(0, 30000);
    for (size_t cut : {size_t{120}, size_t{121}, size_t{200}, size_t{4095}, sound.size() - 1}) {
        ExpectRunsAgree("cut" + std::to_string(cut) + ".csv", sound.substr(0, cut));
    }
    for (size_t at : {size_t{0}, size_t{70}, size_t{133}, size_t{1000}, size_t{20000}}) {
        for (char value : {'\n', '\0', ',', '9', '\x80'}) {
            std::string flipped = sound;
            flipped[at] = value;
            ExpectRunsAgree("flipped" + std::to_string(at) + ".csv", flipped);
        }
    }
}

}  // namespace
