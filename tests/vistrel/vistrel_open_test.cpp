// Opening Vistrel files: the header test, which lines count as records, the fixed header
// record, segment information and the searches by record number and by time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "vistrel_test_helpers.h"

namespace {

// Checks what an open reports about a file and how later searches and reads behave on it. Each
// test builds its text with VistrelWriter, puts it in a temporary directory and opens it through a
// KivClient. An open leaves the position at record 1, a successful search moves it, and a
// successful read returns the current record and steps to the next. Values are compared as typed
// text: index 0 is the record number, 2 the frame and 3 the time stamp. Taking the last-error text
// also removes it, so "<null>" afterwards means that no later call has set one, while "" is what a
// successful open leaves.
const std::vector<std::string> kItems = {"sample",         "time_secs",      "frame",          "time_stamp",
                                         "horz_gaze_coord", "vert_gaze_coord", "pupil_diam",     "pupil_pos_horz",
                                         "pupil_pos_vert", "cr_pos_horz",    "cr_pos_vert",    "pupil_recogn",
                                         "CR_recogn"};

// The mouse items come after all the fixed ones. The tests compare whole vectors, so the order
// counts as much as the names.
std::vector<std::string> ItemsWithMouse()
{
    std::vector<std::string> items = kItems;
    items.push_back("mouseX");
    items.push_back("mouseY");
    return items;
}

// Writes two data lines, frames 1 and 2, in the default layout without video or mouse columns,
// whatever the given header claims. Only the header differs between the cases built with it.
std::string OneSampleFile(const std::string& header)
{
    return VistrelWriter().Line(header).Samples(VistrelWriter::Recording(2, 1)).Text();
}

// The header is matched by substrings, not by whole column names or positions: "Avi TimeStamps"
// and "Frames" pass, and so does a row with the two swapped.
TEST(VistrelOpen, ItemNamesFollowTheHeaderSubstrings)
{
    struct Case {
        const char* header;
        std::vector<std::string> items;
    };
    // The video column adds no item, while the mouse columns add two. The last header also ends in
    // a carriage return, which must not hide its final column name.
    const Case cases[] = {
        {"Avi TimeStamp,Frame,CR x,CR y,Pupil x,Pupil y,Pupil radius,Gaze x,Gaze y", kItems},
        {"Frame,Avi TimeStamp,a,b,c,d,e,f,g,h,i,j,k,l", kItems},
        {"Avi TimeStamps,Frames,a,b,c,d,e,f,g,h,i,j,k,l", kItems},
        {"Avi TimeStamp,Frame,a,b,c,d,e,f,g,AVI file path", kItems},
        {"Avi TimeStamp,Frame,a,b,c,d,e,f,g,Mouse x,Mouse y", ItemsWithMouse()},
        {"Avi TimeStamp,Frame,a,b,c,d,e,f,g,AVI file path,Mouse x,Mouse y\r", ItemsWithMouse()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TempDir dir;
        KivClient client;
        const OpenResult open = client.Open(WriteCsv(dir, OneSampleFile(c.header)));
        EXPECT_EQ(open.hr, S_OK);
        EXPECT_EQ(open.segmentCount, 1);
        EXPECT_EQ(open.itemCount, static_cast<LONG>(c.items.size()));
        EXPECT_EQ(open.overtimeCount, 0);
        EXPECT_EQ(open.items, c.items);
        // The open empties the last-error text.
        EXPECT_EQ(client.TakeLastError(), "");
        // The data lines carry no mouse fields even where the header names them. The read must
        // still succeed and give one value for each item announced by the open, so the count
        // follows the header and not the line.
        const ReadResult first = client.Read();
        EXPECT_EQ(first.hr, S_OK);
        EXPECT_EQ(first.itemCount, static_cast<LONG>(c.items.size()));
        EXPECT_EQ(first.values.size(), c.items.size());
    }
}

// Two refusals are told apart by their text: a first line without the required substrings, and a
// good first line with nothing after it that counts as a record.
TEST(VistrelOpen, FailuresNameTheirReason)
{
    // The first of the 120 line feeds ends the header line, and the other 119 make blank lines.
    const std::string blankLines(120, '\n');
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"time stamp substring in lower case", OneSampleFile("avi timestamp,Frame,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o"),
         "Incorrect file format: missing proper header line"},
        {"no Frame", OneSampleFile("Avi TimeStamp,frame,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o"),
         "Incorrect file format: missing proper header line"},
        {"substrings only on line 2", "x\n" + OneSampleFile(VistrelWriter::HeaderText({})),
         "Incorrect file format: missing proper header line"},
        {"substrings beyond the first 399 characters of line 1",
         OneSampleFile(std::string(399, 'x') + VistrelWriter::HeaderText({})),
         "Incorrect file format: missing proper header line"},
        {"header and short lines only",
         VistrelWriter()
             .Header()
             .Line("")
             .Line("\r")
             .Line("0123456789")
             .Line("  short")
             .Line("0123456789")
             .Line("0123456789")
             .Line("")
             .Text(),
         "Incorrect file format: no data line after the header line"},
        {"header without a line feed", VistrelWriter::HeaderText({}) + std::string(60, ' '),
         "Incorrect file format: no data line after the header line"},
        {"header, then blank lines", VistrelWriter::HeaderText({}) + blankLines,
         "Incorrect file format: no data line after the header line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        KivClient client;
        const OpenResult open = client.Open(WriteCsv(dir, c.text));
        EXPECT_EQ(open.hr, E_FAIL);
        // Taking the text here also clears it, which lets the "<null>" check below show that the
        // failing data methods added none.
        EXPECT_EQ(client.TakeLastError(), c.message);
        // Nothing stays open: the data methods fail without a reader and leave no text.
        EXPECT_EQ(client.Segment(1).hr, E_FAIL);
        EXPECT_EQ(client->FindRecord(1, 1), E_FAIL);
        EXPECT_EQ(client.TakeLastError(), "<null>");
    }
}

// The file starts with a valid header and three samples, so its size is the only ground for
// refusing it. 2147483648 is 2^31, the smallest size refused and one more than a signed 32-bit
// number can hold.
TEST(VistrelOpen, RefusesFilesOfTwoGibibytesOrMore)
{
    TempDir dir;
    const std::string path = WriteCsv(dir, VistrelWriter().Header().Samples(VistrelWriter::Recording(3, 1)).Text());
    std::error_code ec;
    // Sparse: no data is written, and the open refuses the file before reading it.
    std::filesystem::resize_file(path, 2147483648ull, ec);
    // A file system that cannot make a file of this size gives a skipped test and not a failed
    // one.
    if (ec) GTEST_SKIP() << "cannot make a 2 GiB file here: " << ec.message();
    KivClient client;
    EXPECT_EQ(client.Open(path).hr, E_FAIL);
    EXPECT_EQ(client.TakeLastError(), "File is too large: 2 GB or more");
}

// Carriage returns count towards the length: "123456789\r" has ten characters and is passed over,
// while "123456789\r\r" has eleven and is a record. The five records are the two samples, the two
// lines of eleven characters and the unterminated last line.
TEST(VistrelOpen, DataLinesHoldMoreThanTenCharacters)
{
    // Between the samples: exactly 10 characters (not a record), 11 (a record), a lone
    // carriage return, a blank line, and a last line of 11 characters without a line feed.
    const std::string text = VistrelWriter()
                                 .Header()
                                 .Samples(VistrelWriter::Recording(2, 1))
                                 .Line("0123456789")
                                 .Line("00:00:09:00")
                                 .Line("\r")
                                 .Line("")
                                 .Line("123456789\r")
                                 .Line("123456789\r\r")
                                 .Raw("00:00:10:00")
                                 .Text();
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    EXPECT_EQ(client.Segment(1).numberDataRecords, 5);
    ASSERT_EQ(client->FindRecord(1, 3), S_OK);
    EXPECT_EQ(client.Read().values[3], "BSTR 00:00:09:00");
    ASSERT_EQ(client->FindRecord(1, 4), S_OK);
    // Both carriage returns stay in the time stamp. Only the line feed is taken off the line.
    EXPECT_EQ(client.Read().values[3], "BSTR 123456789\r\r");
    ASSERT_EQ(client->FindRecord(1, 5), S_OK);
    EXPECT_EQ(client.Read().values[3], "BSTR 00:00:10:00");
    EXPECT_EQ(client.Read().hr, E_FAIL);
}

// The records are the fitting line, the too long one, frame 51, the very long one and frame 52. A
// long line keeps its record number, so the ones behind it are still found at 3 and 5.
TEST(VistrelOpen, LongLinesAreOneRecordThatCannotBeRead)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(3, 50);
    // 399 characters read; 400 and more are one line, never split, and reading it fails.
    const std::string line399 = VistrelWriter::SampleText(samples[0], {}) + "," + std::string(300, '7');
    // Pads the line to exactly 399 characters. The text so far must not be longer than that, or
    // the unsigned subtraction would wrap round to a huge count.
    const std::string fitting = line399 + std::string(399 - line399.size(), '8');
    const std::string tooLong = fitting + "9";
    // 399 + 5000 + 1 makes 5400 characters, many times the readable length, so a line split into
    // pieces would show up in the record count.
    const std::string veryLong = fitting + std::string(5000, '9') + "\r";
    ASSERT_EQ(fitting.size(), 399u);
    const std::string text = VistrelWriter()
                                 .Header()
                                 .Line(fitting)
                                 .Line(tooLong)
                                 .Sample(samples[1])
                                 .Line(veryLong)
                                 .Sample(samples[2])
                                 .Text();
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    EXPECT_EQ(client.Segment(1).numberDataRecords, 5);
    EXPECT_EQ(client.Read().values[2], "I4 50");
    // A line too long to read fails the read and leaves the text as it was: a failure of
    // another call before it keeps its reason.
    EXPECT_EQ(client.Segment(2).hr, E_FAIL);
    EXPECT_EQ(client.Read().hr, E_FAIL);
    // Failed stays failed until a search.
    EXPECT_EQ(client.Read().hr, E_FAIL);
    EXPECT_EQ(client.TakeLastError(), "Illegal segment number");
    ASSERT_EQ(client->FindRecord(1, 3), S_OK);
    EXPECT_EQ(client.Read().values[2], "I4 51");
    // The read of record 3 moved the position to record 4, the very long line, so this read fails
    // until the search for record 5.
    EXPECT_EQ(client.Read().hr, E_FAIL);
    ASSERT_EQ(client->FindRecord(1, 5), S_OK);
    EXPECT_EQ(client.Read().values[2], "I4 52");
}

// The first frame number comes from the beginning of the first data line, so segment information
// can give 70 although that line is too long to be read as a record.
TEST(VistrelOpen, LongFirstRecordGivesTheFirstFrameFromItsStart)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(2, 70);
    const std::string text = VistrelWriter()
                                 .Header()
                                 .Line(VistrelWriter::SampleText(samples[0], {}) + "," + std::string(1000, '5'))
                                 .Sample(samples[1])
                                 .Text();
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    const SegmentInfo info = client.Segment(1);
    EXPECT_EQ(info.numberDataRecords, 2);
    EXPECT_EQ(info.startVideoAnnotationCount, 70);
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    EXPECT_EQ(client.Read().values[0], "I4 2");
}

// The names needed stand at the start of the line, within the part examined. The remaining
// characters must be skipped up to the line feed: taken as lines of their own, they would raise
// the count above 2.
TEST(VistrelOpen, LongHeaderLineIsOneLine)
{
    const std::string header = VistrelWriter::HeaderText({}) + "," + std::string(3000, 'h');
    const std::string text = VistrelWriter().Line(header).Samples(VistrelWriter::Recording(2, 9)).Text();
    TempDir dir;
    KivClient client;
    ASSERT_EQ(client.Open(WriteCsv(dir, text)).hr, S_OK);
    EXPECT_EQ(client.Segment(1).numberDataRecords, 2);
    EXPECT_EQ(client.Read().values[2], "I4 9");
}

// Gives each test a newly opened file of 300 records with frames 1000 to 1299, under a name with
// an upper-case extension. If the open fails, the assertion in SetUp keeps the test body from
// running. Members are destroyed in reverse order, so the client goes before the directory that
// holds its file.
class VistrelThreeHundredLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = WriteCsv(dir, VistrelWriter().Header().Samples(VistrelWriter::Recording(300, 1000)).Text(),
                        "Recording.CSV");
        ASSERT_EQ(client.Open(path).hr, S_OK);
    }
    TempDir dir;
    std::string path;
    KivClient client;
};

// The stop time is the record count divided by the exact rate: 300 / 30 = 10 s, and 300 / 25 = 12
// s once the rate is set. The update rate in the header record stays 30 all the same.
TEST_F(VistrelThreeHundredLines, SegmentInfoAndExactRate)
{
    SegmentInfo info = client.Segment(1);
    EXPECT_EQ(info.hr, S_OK);
    EXPECT_EQ(info.numberDataRecords, 300);
    EXPECT_EQ(info.startTime, 0.0);
    EXPECT_EQ(info.stopTime, 10.0);
    EXPECT_EQ(info.startVideoAnnotationCount, 1000);
    EXPECT_EQ(info.startVideoAnnotationCountRightEye, 1000);

    EXPECT_EQ(client->SetExactUpdateRate(25.0), S_OK);
    info = client.Segment(1);
    EXPECT_EQ(info.stopTime, 12.0);
    EXPECT_EQ(client.Header().update_rate, 30);
}

TEST_F(VistrelThreeHundredLines, HeaderRecordIsFixed)
{
    const HeaderInfo first = client.Header();
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.eyedat_file_name, path);
    EXPECT_EQ(first.version, 602);
    EXPECT_EQ(first.system_type, "Vistrel");
    EXPECT_EQ(first.monocular_or_binocular, "monocular");
    EXPECT_EQ(first.eyd_or_ehd, "EYD");
    EXPECT_EQ(first.update_rate, 30);
    EXPECT_EQ(first.distance_units, "");
    EXPECT_EQ(first.angle_units, "");
    EXPECT_EQ(first.user_description, "Vistrel Data File");
    EXPECT_EQ(first.creation_time, "");
    EXPECT_EQ(first.number_of_segments, 1);
    EXPECT_EQ(first.number_of_overtimes, 0);
    // The first call's texts have been freed by now; the second call has copies of its own.
    const HeaderInfo second = client.Header();
    EXPECT_EQ(second.eyedat_file_name, first.eyedat_file_name);
    EXPECT_EQ(second.user_description, first.user_description);
    EXPECT_EQ(second.version, first.version);
}

// The field is msecs * rate / 1000, cut towards zero, plus 1. At 30 Hz, 999 ms gives 29.97, so 29
// and field 30, while 9967 ms gives 299.01 and field 300. Cutting towards zero is why -33 ms
// (-0.99) still finds field 1 and -34 ms (-1.02) gives field 0, which is out of bounds.
TEST_F(VistrelThreeHundredLines, FindRecordByTime)
{
    struct Case {
        double rate;
        LONG msecs;
        HRESULT hr;
        LONG field;
        const char* message;
    };
    const LONG kMax = std::numeric_limits<LONG>::max();
    const LONG kMin = std::numeric_limits<LONG>::min();
    const Case cases[] = {
        {30.0, 0, S_OK, 1, ""},
        {30.0, 999, S_OK, 30, ""},
        {30.0, 1000, S_OK, 31, ""},
        {30.0, -10, S_OK, 1, ""},
        {30.0, 9966, S_OK, 299, ""},
        {30.0, 9967, S_OK, 300, ""},
        {30.0, 10000, E_FAIL, 301, "Requested video field is out of bounds"},
        {30.0, 20000, E_FAIL, 601, "Requested video field is out of bounds"},
        {30.0, -33, S_OK, 1, ""},
        {30.0, -34, E_FAIL, 0, "Requested video field is out of bounds"},
        {30.0, -67, E_FAIL, -1, "Requested video field is out of bounds"},
        {25.0, 1000, S_OK, 26, ""},
        {29.97, 1001, S_OK, 30, ""},
        // Results beyond the int32 range are held to its ends.
        {1e12, kMax, E_FAIL, kMax, "Requested video field is out of bounds"},
        {-1e12, kMax, E_FAIL, kMin, "Requested video field is out of bounds"},
        {std::numeric_limits<double>::quiet_NaN(), 1000, E_FAIL, 0, "Requested video field is out of bounds"},
        {0.0, 123456, S_OK, 1, ""},
    };
    // Removes the empty text left by the open in SetUp. Otherwise the first successful search
    // would show "" where "<null>" is expected.
    client.TakeLastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.msecs) + " ms");
        // The setter accepts zero, negative and NaN rates. Such a rate only shows its effect in
        // the search that uses it.
        ASSERT_EQ(client->SetExactUpdateRate(c.rate), S_OK);
        const TimeSearch search = FindByTime(client, 1, c.msecs);
        EXPECT_EQ(search.hr, c.hr);
        // The computed field is handed back even when the search fails, so a caller can see how
        // far out of range the time was.
        EXPECT_EQ(search.videoField, c.field);
        EXPECT_EQ(client.TakeLastError(), c.hr == S_OK ? "<null>" : c.message);
        // A successful search by time also moves the position, so the next read returns the record
        // found.
        if (c.hr == S_OK) {
            EXPECT_EQ(client.Read().values[0], "I4 " + std::to_string(c.field));
        }
    }
    ASSERT_EQ(client->SetExactUpdateRate(30.0), S_OK);
    // Time 0 still gives field 1 here, although the segment number makes the search fail.
    const TimeSearch otherSegment = FindByTime(client, 2, 0);
    EXPECT_EQ(otherSegment.hr, E_FAIL);
    EXPECT_EQ(otherSegment.videoField, 1);
    EXPECT_EQ(client.TakeLastError(), "Segment number is out of bounds");
}

// The wording depends on the call: a bad segment number is "out of bounds" for a search but
// "Illegal" for segment information. Overtime queries do not check their number at all and give
// the same answer for each one tried.
TEST_F(VistrelThreeHundredLines, SearchBoundsAndFixedAnswers)
{
    struct Case {
        LONG segment, field;
        const char* message;
    };
    const Case cases[] = {
        {1, 0, "Requested video field is out of bounds"},
        {1, 301, "Requested video field is out of bounds"},
        {1, -1, "Requested video field is out of bounds"},
        {1, std::numeric_limits<LONG>::min(), "Requested video field is out of bounds"},
        {2, 1, "Segment number is out of bounds"},
        {0, 1, "Segment number is out of bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.segment) + "/" + std::to_string(c.field));
        EXPECT_EQ(client->FindRecord(c.segment, c.field), E_FAIL);
        EXPECT_EQ(client.TakeLastError(), c.message);
    }
    for (LONG segment : {0, 2, -1}) {
        EXPECT_EQ(client.Segment(segment).hr, E_FAIL);
        EXPECT_EQ(client.TakeLastError(), "Illegal segment number");
    }
    for (LONG overtime : {0, 1, -5, 1000}) {
        // Starting from -1 shows that the call really writes all four results, since none of the
        // expected values is -1.
        LONG count = -1, segment = -1, videoFields = -1, fileFields = -1;
        EXPECT_EQ(client->GetOvertimeInfo(overtime, &count, &segment, &videoFields, &fileFields), S_OK);
        EXPECT_EQ(std::vector<LONG>({count, segment, videoFields, fileFields}), std::vector<LONG>({0, 1, 0, 0}));
    }
    // The failed searches left the current position at record 1.
    EXPECT_EQ(client.Read().values[0], "I4 1");
    // Record 300 holds frame 1000 + 299 = 1299. It is the last one, so the read after it fails.
    ASSERT_EQ(client->FindRecord(1, 300), S_OK);
    EXPECT_EQ(client.Read().values[2], "I4 1299");
    EXPECT_EQ(client.Read().hr, E_FAIL);
}

// Closing ends searches, reads and the video query alike, but the same client object can open a
// file again.
TEST_F(VistrelThreeHundredLines, CloseEndsTheReader)
{
    EXPECT_EQ(client->CloseFile(), S_OK);
    EXPECT_EQ(client->FindRecord(1, 1), E_FAIL);
    EXPECT_EQ(client.Read().hr, E_FAIL);
    EXPECT_EQ(GetVideo(client).hr, E_FAIL);
    // A new open of the same file starts afresh.
    ASSERT_EQ(client.Open(path).hr, S_OK);
    // Frame 1000 belongs to record 1, so the second open has put the position back at the start.
    EXPECT_EQ(client.Read().values[2], "I4 1000");
}

}  // namespace
