// The scene video of a Vistrel file: the first path in file order right after the open,
// the most recently read one afterwards, carriage returns, and files that name none.
#include <gtest/gtest.h>

#include "vistrel_test_helpers.h"

namespace {

const VistrelLayout kVideo{true, false};

VideoInfo Video(const std::string& path, LONG startRecord)
{
    return VideoInfo{S_OK, "true", path, startRecord};
}

TEST(VistrelVideo, FirstInFileOrderThenMostRecentlyRead)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(10, 100);
    samples[4].videoPath = "C:\\scene\\first.avi";
    samples[7].videoPath = "C:\\scene\\second.avi";
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, VistrelWriter(kVideo).Header().Samples(samples).Text())).hr, S_OK);
    // startRecord counts like "sample": frame 104 of a recording that begins at frame 100.
    EXPECT_EQ(GetVideo(client), Video("C:\\scene\\first.avi", 5));

    const std::vector<std::string> expected[] = {
        {"C:\\scene\\first.avi 5"},  {"C:\\scene\\first.avi 5"},  {"C:\\scene\\first.avi 5"},
        {"C:\\scene\\first.avi 5"},  {"C:\\scene\\first.avi 5"},  {"C:\\scene\\first.avi 5"},
        {"C:\\scene\\first.avi 5"},  {"C:\\scene\\second.avi 8"}, {"C:\\scene\\second.avi 8"},
        {"C:\\scene\\second.avi 8"},
    };
    for (const auto& after : expected) {
        const ReadResult r = client.Read();
        ASSERT_EQ(r.hr, S_OK);
        // The path is no item of the record.
        EXPECT_EQ(r.values.size(), 13u);
        const VideoInfo v = GetVideo(client);
        EXPECT_EQ(std::vector<std::string>({v.videoFile + " " + std::to_string(v.startRecord)}), after);
    }
    // A line without a path changes nothing; reading a named line again brings its path back.
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    ASSERT_EQ(client.Read().hr, S_OK);
    EXPECT_EQ(GetVideo(client), Video("C:\\scene\\second.avi", 8));
    ASSERT_EQ(client->FindRecord(1, 5), S_OK);
    ASSERT_EQ(client.Read().hr, S_OK);
    EXPECT_EQ(GetVideo(client), Video("C:\\scene\\first.avi", 5));
}

TEST(VistrelVideo, StartRecordCountsFramesNotLines)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(6, 100);
    samples[5].frame = 110;
    samples[5].videoPath = "scene.avi";
    TempDir dir;
    KivClient client;
    const std::string text = VistrelWriter(kVideo).Header().Samples(samples).Text();
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    EXPECT_EQ(GetVideo(client), Video("scene.avi", 11));
}

TEST(VistrelVideo, CarriageReturnsAndSpaces)
{
    struct Case {
        const char* what;
        VistrelLayout layout;
        bool crlf;
        std::vector<std::string> paths;
        VideoInfo expected;
    };
    const Case cases[] = {
        // With CR LF an empty path field holds a lone carriage return, which names no video;
        // a path that ends the line is stored without its carriage return.
        {"CR LF, path at the end", kVideo, true, {"", "", "D:\\takes\\v.avi"}, Video("D:\\takes\\v.avi", 3)},
        {"CR LF, path before the mouse columns", {true, true}, true, {"", "E:\\a b.avi"}, Video("E:\\a b.avi", 2)},
        {"one character names no video", kVideo, false, {"x", "", "yz"}, Video("yz", 3)},
        {"leading spaces are skipped", kVideo, false, {"   ", "  F:\\v.avi "}, Video("F:\\v.avi ", 2)},
        {"cut at the first carriage return", kVideo, false, {"G:\\v.avi\rtail"}, Video("G:\\v.avi", 1)},
        {"cut to 259 characters", kVideo, false, {std::string(300, 'p')}, Video(std::string(259, 'p'), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VistrelSample> samples = VistrelWriter::Recording(static_cast<int>(c.paths.size()) + 1, 20);
        for (size_t i = 0; i < c.paths.size(); ++i) samples[i].videoPath = c.paths[i];
        TempDir dir;
        KivClient client;
        const std::string text = VistrelWriter(c.layout).CrLf(c.crlf).Header().Samples(samples).Text();
        ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
        EXPECT_EQ(GetVideo(client), c.expected);
        if (c.layout.mouseColumns) {
            ASSERT_EQ(client->FindRecord(1, 2), S_OK);
            const ReadResult r = client.Read();
            ASSERT_EQ(r.values.size(), 15u);
            EXPECT_EQ(std::vector<std::string>({r.values[13], r.values[14]}),
                      std::vector<std::string>({"R4 1", "R4 -1"}));
        }
    }
}

TEST(VistrelVideo, ShortLinesReadInTurnFollowThePathRuleToo)
{
    // A short line is no record, but reading it in turn parses it like any line: without a
    // comma every field, the path included, reads its whole text, and its frame is 0.
    std::vector<VistrelSample> samples = VistrelWriter::Recording(2, 10);
    samples[0].videoPath = "C:\\one.avi";
    TempDir dir;
    KivClient client;
    const std::string text = VistrelWriter(kVideo).Header().Samples(samples).Line("7").Line("remark").Text();
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    EXPECT_EQ(ReadAll(client).size(), 4u);
    EXPECT_EQ(GetVideo(client), Video("remark", -9));
}

TEST(VistrelVideo, FilesThatNameNoVideo)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(4, 100);
    for (const VistrelLayout layout : {VistrelLayout{}, kVideo, VistrelLayout{false, true}}) {
        SCOPED_TRACE(VistrelWriter::HeaderText(layout));
        TempDir dir;
        KivClient client;
        // Without the "AVI file path" substring even a path in column 9 is not one.
        VistrelWriter writer(kVideo);
        writer.Line(VistrelWriter::HeaderText(layout));
        for (VistrelSample s : samples) {
            if (!layout.videoColumn) s.videoPath = "not\\a\\video.avi";
            writer.Sample(s);
        }
        ASSERT_EQ(client.Open(WriteCsv(dir, writer.Text())).hr, S_OK);
        EXPECT_EQ(GetVideo(client), Video("", 0));
        ReadAll(client);
        EXPECT_EQ(GetVideo(client), Video("", 0));
    }
}

}  // namespace
