// Reading Vistrel records: the values and their types, frame counting, the missing-field
// and missing-value rules, time stamps, reading past the end and short lines read in turn.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "vistrel_test_helpers.h"

namespace {

using Record = std::vector<std::string>;

// Opens text as a Vistrel file and reads every record in turn.
std::vector<Record> ReadFile(const std::string& text)
{
    TempDir dir;
    KivClient client;
    const OpenResult open = client.Open(WriteCsv(dir, text));
    EXPECT_EQ(open.hr, S_OK);
    if (open.hr != S_OK) return {};
    return ReadAll(client);
}

// A file whose first record is a plain sample and whose second is line.
Record SecondRecord(const std::string& line, VistrelLayout layout = {})
{
    const VistrelSample first = VistrelWriter::Recording(1, 1)[0];
    const std::vector<Record> records = ReadFile(VistrelWriter(layout).Header().Sample(first).Line(line).Text());
    return records.size() >= 2 ? records[1] : Record{};
}

TEST(VistrelRecord, ValuesInItemOrder)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(3, 100);
    EXPECT_EQ(ReadFile(VistrelWriter().Header().Samples(samples).Text()),
              std::vector<Record>({
                  {"I4 1", "R8 0", "I4 100", "BSTR 00:00:00:00", "R4 320.5", "R4 240.25", "R4 20", "R4 300", "R4 400",
                   "R4 100", "R4 200", "BOOL true", "BOOL true"},
                  {"I4 2", "R8 0.03", "I4 101", "BSTR 00:00:00:03", "R4 321.5", "R4 239.25", "R4 20.5", "R4 301",
                   "R4 399", "R4 101", "R4 200.5", "BOOL true", "BOOL true"},
                  {"I4 3", "R8 0.06", "I4 102", "BSTR 00:00:00:06", "R4 322.5", "R4 238.25", "R4 21", "R4 302",
                   "R4 398", "R4 102", "R4 201", "BOOL true", "BOOL true"},
              }));
}

TEST(VistrelRecord, MouseColumnsFollowTheOptionalVideoColumn)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(3, 100);
    samples[2].videoPath = "C:\\scene\\take1.avi";
    samples[2].mouseX = 640.5;
    samples[2].mouseY = -12;
    const Record expected = {"I4 3",   "R8 0.06", "I4 102",    "BSTR 00:00:00:06", "R4 322.5",
                             "R4 238.25", "R4 21", "R4 302",   "R4 398",           "R4 102",
                             "R4 201", "BOOL true", "BOOL true", "R4 640.5",       "R4 -12"};
    for (const VistrelLayout layout : {VistrelLayout{false, true}, VistrelLayout{true, true}}) {
        SCOPED_TRACE(layout.videoColumn ? "video and mouse columns" : "mouse columns");
        const std::vector<Record> records = ReadFile(VistrelWriter(layout).Header().Samples(samples).Text());
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[2], expected);
    }
    // Without the "Mouse x" substring the columns after the video path are ignored.
    const std::vector<Record> records =
        ReadFile(VistrelWriter({true, true}).Line(VistrelWriter::HeaderText({true, false})).Samples(samples).Text());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2], Record(expected.begin(), expected.begin() + 13));
}

TEST(VistrelRecord, SampleCountsFramesAcrossAJump)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(6, 100);
    samples[5].frame = 107;
    const std::vector<Record> records = ReadFile(VistrelWriter().Header().Samples(samples).Text());
    ASSERT_EQ(records.size(), 6u);
    std::vector<std::string> sampleAndFrame;
    for (const Record& r : records) sampleAndFrame.push_back(r[0] + " " + r[2]);
    EXPECT_EQ(sampleAndFrame, std::vector<std::string>({"I4 1 I4 100", "I4 2 I4 101", "I4 3 I4 102", "I4 4 I4 103",
                                                        "I4 5 I4 104", "I4 8 I4 107"}));
}

TEST(VistrelRecord, FrameNumbersAreClampedAndSamplesWrap)
{
    // The frame conversion holds long digit runs to the int32 range; "sample" then wraps
    // in two's-complement arithmetic.
    const std::string text = VistrelWriter()
                                 .Header()
                                 .Line("00:00:00:00,-99999999999,1,2,3,4,5,6,7")
                                 .Line("00:00:00:03,99999999999,1,2,3,4,5,6,7")
                                 .Line("00:00:00:06,2147483647,1,2,3,4,5,6,7")
                                 .Line("00:00:00:10,-2147483647,1,2,3,4,5,6,7")
                                 .Text();
    std::vector<std::string> sampleAndFrame;
    for (const Record& r : ReadFile(text)) sampleAndFrame.push_back(r[0] + " " + r[2]);
    EXPECT_EQ(sampleAndFrame, std::vector<std::string>({"I4 1 I4 -2147483648", "I4 0 I4 2147483647",
                                                        "I4 0 I4 2147483647", "I4 2 I4 -2147483647"}));
}

TEST(VistrelRecord, MissingFieldsRepeatTheLastFieldPresent)
{
    struct Case {
        const char* line;
        VistrelLayout layout;
        Record expected;
    };
    const Case cases[] = {
        {"00:00:01:00,30", {},
         {"I4 30", "R8 1", "I4 30", "BSTR 00:00:01:00", "R4 30", "R4 30", "R4 60", "R4 30", "R4 30", "R4 30", "R4 30",
          "BOOL true", "BOOL true"}},
        // A time stamp alone: every number comes from its text, which stops at the first colon.
        {"12:34:56:78xyz", {},
         {"I4 12", "R8 45296.78", "I4 12", "BSTR 12:34:56:78xy", "R4 12", "R4 12", "R4 24", "R4 12", "R4 12", "R4 12",
          "R4 12", "BOOL true", "BOOL true"}},
        {"00:00:01:00,5,1,2,3,4,5,6,7", {false, true},
         {"I4 5", "R8 1", "I4 5", "BSTR 00:00:01:00", "R4 6", "R4 7", "R4 10", "R4 3", "R4 4", "R4 1", "R4 2",
          "BOOL true", "BOOL true", "R4 7", "R4 7"}},
        {"00:00:01:00,5,1,2,3,4,5,6,7,8", {false, true},
         {"I4 5", "R8 1", "I4 5", "BSTR 00:00:01:00", "R4 6", "R4 7", "R4 10", "R4 3", "R4 4", "R4 1", "R4 2",
          "BOOL true", "BOOL true", "R4 8", "R4 8"}},
        {"00:00:01:00,5,-2000,2,3,4,5", {false, true},
         {"I4 5", "R8 1", "I4 5", "BSTR 00:00:01:00", "R4 5", "R4 5", "R4 10", "R4 3", "R4 4", "R4 -2000", "R4 2",
          "BOOL true", "BOOL false", "R4 5", "R4 5"}},
        // Leading spaces of the line are skipped; those of other fields are left to the
        // number conversion, which skips white space of every kind.
        {"   00:00:01:00, 5,\t1, 2,+3,.5,5e0,6,  -7  ", {},
         {"I4 5", "R8 1", "I4 5", "BSTR 00:00:01:00", "R4 6", "R4 -7", "R4 10", "R4 3", "R4 0.5", "R4 1", "R4 2",
          "BOOL true", "BOOL true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record expected = c.expected;
        // "sample" counts from the first record's frame 1.
        EXPECT_EQ(SecondRecord(c.line, c.layout), expected);
    }
}

TEST(VistrelRecord, NumbersThatAreNotNumbers)
{
    // Columns: time stamp, frame, CR h, CR v, pupil h, pupil v, pupil radius, gaze h, gaze v.
    EXPECT_EQ(SecondRecord("00:00:01:00,x7,abc,,1e400,-1e400,1e-400,.,nan"),
              Record({"I4 0", "R8 1", "I4 0", "BSTR 00:00:01:00", "R4 0", "R4 nan", "R4 0", "R4 inf", "R4 -inf",
                      "R4 0", "R4 0", "BOOL true", "BOOL true"}));
}

TEST(VistrelRecord, MissingValueMarks)
{
    struct Case {
        const char* line;
        const char* pupilDiam;
        const char* pupilRecogn;
        const char* crRecogn;
    };
    // Columns: time stamp, frame, CR h, CR v, pupil h, pupil v, pupil radius, gaze h, gaze v.
    const Case cases[] = {
        {"00:00:01:00,1,1,2,3,4,-2000,6,7", "R4 -4000", "BOOL false", "BOOL true"},
        {"00:00:01:00,1,1,2,-2000,4,5,6,7", "R4 10", "BOOL false", "BOOL true"},
        {"00:00:01:00,1,1,2,3,-2000.0,5,6,7", "R4 10", "BOOL false", "BOOL true"},
        {"00:00:01:00,1,-2000,2,3,4,5,6,7", "R4 10", "BOOL true", "BOOL false"},
        {"00:00:01:00,1,1,-2000,3,4,5,6,7", "R4 10", "BOOL true", "BOOL false"},
        {"00:00:01:00,1,-2000,-2000,-2000,-2000,-2000,6,7", "R4 -4000", "BOOL false", "BOOL false"},
        // Compared as 32-bit floats: this rounds to the mark, the next one does not.
        {"00:00:01:00,1,1,2,3,4,-2000.00001,6,7", "R4 -4000", "BOOL false", "BOOL true"},
        {"00:00:01:00,1,1,2,3,4,-2000.001,6,7", "R4 -4000.002", "BOOL true", "BOOL true"},
        {"00:00:01:00,1,1,2,3,4,2000,6,7", "R4 4000", "BOOL true", "BOOL true"},
        {"00:00:01:00,1,1,2,3,4,5,-2000,-2000", "R4 10", "BOOL true", "BOOL true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Record r = SecondRecord(c.line);
        ASSERT_EQ(r.size(), 13u);
        EXPECT_EQ(Record({r[6], r[11], r[12]}), Record({c.pupilDiam, c.pupilRecogn, c.crRecogn}));
    }
}

TEST(VistrelRecord, TimeStampsOfEachShape)
{
    struct Case {
        const char* field;
        const char* text;
        const char* seconds;
    };
    const Case cases[] = {
        {"00:01:02:50", "BSTR 00:01:02:50", "R8 62.5"},
        {"1:02:03.05", "BSTR 1:02:03.05", "R8 3723.05"},
        {"00:00:01.250", "BSTR 00:00:01.250", "R8 3.5"},
        {"123:00:00:01", "BSTR 123:00:00:01", "R8 442800.01"},
        {"1:02:03:5", "BSTR 1:02:03:5", "R8 3723.05"},
        {"0:00:00:123456", "BSTR 0:00:00:12345", "R8 123.45"},
        // A part that holds something else than digits is read up to it.
        {"00:0a:00:1x", "BSTR 00:0a:00:1x", "R8 0.01"},
        {"00:00:00: 7", "BSTR 00:00:00: 7", "R8 0.07"},
        {"no colon at all", "BSTR no colon at a", "R8 0"},
        {"", "BSTR ", "R8 0"},
        // Parts beyond the end of a short time stamp read as 0.
        {"12:34", "BSTR 12:34", "R8 45240"},
        {"7:5", "BSTR 7:5", "R8 25500"},
        {"2:", "BSTR 2:", "R8 7200"},
        {":01:02:03", "BSTR :01:02:03", "R8 62.03"},
        {"-1:00:00:00", "BSTR -1:00:00:00", "R8 -3600"},
        {"00:00:05:-50", "BSTR 00:00:05:-50", "R8 4.5"},
        // Cut to 13 characters; the hours of a long digit run are held to the int32 range.
        {"0000000001:02:03:04", "BSTR 0000000001:02", "R8 3720"},
        {"99999999999:30:00:00", "BSTR 99999999999:3", "R8 7730941129380"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const Record r = SecondRecord(std::string(c.field) + ",1,1,2,3,4,5,6,7");
        ASSERT_EQ(r.size(), 13u);
        EXPECT_EQ(Record({r[3], r[1]}), Record({c.text, c.seconds}));
    }
}

TEST(VistrelRecord, ReadingPastTheEndAndRecovering)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(3, 40);
    for (bool lastLineFeed : {true, false}) {
        SCOPED_TRACE(lastLineFeed ? "file ends with a line feed" : "last line without a line feed");
        VistrelWriter writer;
        writer.Header().Samples({samples[0], samples[1]});
        if (lastLineFeed) writer.Sample(samples[2]);
        else writer.Raw(VistrelWriter::SampleText(samples[2], {}));
        TempDir dir;
        KivClient client;
        ASSERT_EQ(client.Open(WriteCsv(dir, writer.Text())).hr, S_OK);
        const std::vector<Record> records = ReadAll(client);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[2][2], "I4 42");
        // The read past the end fails, writes neither out-value and leaves the text as the
        // open left it, empty: the normal end of a loop of reads.
        SAFEARRAY* data = reinterpret_cast<SAFEARRAY*>(1);
        LONG count = -5;
        EXPECT_EQ(client->ReadDataRecord(&data, &count), E_FAIL);
        EXPECT_EQ(data, reinterpret_cast<SAFEARRAY*>(1));
        EXPECT_EQ(count, -5);
        EXPECT_EQ(client.TakeLastError(), "");
        // A failed search leaves the reader failed, and the reads after it leave the search's
        // text in place.
        EXPECT_EQ(client->FindRecord(1, 4), E_FAIL);
        EXPECT_EQ(client.Read().hr, E_FAIL);
        EXPECT_EQ(client.Read().hr, E_FAIL);
        EXPECT_EQ(client.TakeLastError(), "Requested video field is out of bounds");
        // A search makes reading possible again.
        ASSERT_EQ(client->FindRecord(1, 1), S_OK);
        EXPECT_EQ(client.Read().values, records[0]);
        ASSERT_EQ(client->FindRecord(1, 3), S_OK);
        EXPECT_EQ(client.Read().values, records[2]);
        EXPECT_EQ(client.Read().hr, E_FAIL);
        ASSERT_EQ(FindByTime(client, 1, 40).hr, S_OK);
        EXPECT_EQ(client.Read().values, records[1]);
    }
}

TEST(VistrelRecord, ShortLinesAreReadInTurnButNeverFound)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(3, 100);
    const std::string text = VistrelWriter()
                                 .Header()
                                 .Sample(samples[0])
                                 .Line("")
                                 .Sample(samples[1])
                                 .Line("  7,8,9")
                                 .Sample(samples[2])
                                 .Line("")
                                 .Text();
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    EXPECT_EQ(client.Segment(1).numberDataRecords, 3);
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    EXPECT_EQ(client.Read().values[2], "I4 101");
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    const std::vector<Record> records = ReadAll(client);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1], Record({"I4 -99", "R8 0", "I4 0", "BSTR ", "R4 0", "R4 0", "R4 0", "R4 0", "R4 0", "R4 0",
                                  "R4 0", "BOOL true", "BOOL true"}));
    EXPECT_EQ(records[3], Record({"I4 -91", "R8 0", "I4 8", "BSTR 7", "R4 9", "R4 9", "R4 18", "R4 9", "R4 9", "R4 9",
                                  "R4 9", "BOOL true", "BOOL true"}));
    EXPECT_EQ(records[4][2], "I4 102");
    // The blank last line is read too, and only then does reading fail.
    EXPECT_EQ(records[5][3], "BSTR ");
}

TEST(VistrelRecord, LargeFileReadsTheSameInTurnAndBySearch)
{
    // Lines of many lengths up to 399 characters, with short lines between them, over
    // several hundred kilobytes: every record reads the same in turn and when searched.
    std::vector<VistrelSample> samples = VistrelWriter::Recording(4000, 1);
    VistrelWriter writer;
    writer.Header();
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string line = VistrelWriter::SampleText(samples[i], {});
        const size_t wanted = 50 + (i * 7919) % 350;
        if (line.size() + 1 < wanted) line += "," + std::string(wanted - line.size() - 1, 'x');
        writer.Line(line);
        if (i % 97 == 0) writer.Line("");
    }
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, writer.Text())).hr, S_OK);
    ASSERT_EQ(client.Segment(1).numberDataRecords, 4000);
    // Read in turn, the short lines come back as records of their own.
    const std::vector<Record> inTurn = ReadAll(client);
    std::vector<size_t> dataLines;
    for (size_t i = 0; i < inTurn.size(); ++i) {
        if (inTurn[i][3] == "BSTR ") continue;
        dataLines.push_back(i);
        EXPECT_EQ(inTurn[i][2], "I4 " + std::to_string(dataLines.size()));
    }
    ASSERT_EQ(dataLines.size(), 4000u);
    EXPECT_EQ(inTurn.size(), 4042u);
    // A search, then a few reads in turn from there.
    for (LONG n = 4000; n >= 1; n -= 3) {
        ASSERT_EQ(client->FindRecord(1, n), S_OK);
        for (size_t i = dataLines[n - 1]; i < dataLines[n - 1] + 3 && i < inTurn.size(); ++i) {
            EXPECT_EQ(client.Read().values, inTurn[i]) << n;
        }
    }
}

TEST(VistrelRecord, CarriageReturnsBeforeLineFeedsChangeNoNumber)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(4, 7);
    VistrelWriter lf;
    lf.Header().Samples(samples).Line("00:00:02:00,30");
    VistrelWriter crlf;
    crlf.CrLf().Header().Samples(samples).Line("00:00:02:00,30");
    const std::vector<Record> plain = ReadFile(lf.Text());
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(ReadFile(crlf.Text()), plain);
    EXPECT_EQ(plain[4][6], "R4 60");
}

TEST(VistrelRecord, NumbersIgnoreADecimalCommaLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr) << "no decimal-comma locale: scripts/install-deps makes de_DE.UTF-8";
    const Record r = SecondRecord("00:00:01:00,1,1.5,2.25,3e-1,4,5.5,6.75,7.125");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(r, Record({"I4 1", "R8 1", "I4 1", "BSTR 00:00:01:00", "R4 6.75", "R4 7.125", "R4 11", "R4 0.3", "R4 4",
                         "R4 1.5", "R4 2.25", "BOOL true", "BOOL true"}));
}

}  // namespace
