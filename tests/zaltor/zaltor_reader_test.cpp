// ReaderZaltorFormat through the public interface: item lists of the four kinds of file in
// both time formats, a file of several segments read end to end, finding records, segment
// and header information, the time format changing after the open, and an update rate of 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_client.h"
#include "zaltor_test_support.h"

namespace {

// Takes a by value so that nested calls can build on a temporary; b is appended after it, and
// order matters because the lists are compared element by element.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sends the number through DescribeVariant, so an expected time gets its digits from that helper
// instead of a second formatting here; 10.0 gives "R8 10".
std::string R8(double value)
{
    // Setting vt and dblVal is enough: a VT_R8 owns no memory, so nothing has to be cleared
    // afterwards.
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = value;
    return DescribeVariant(v);
}

// The two formats differ only in these leading columns: the old one has a time text and total_secs
// where the new one has time_secs alone, so a list in the new format is one item shorter.
const std::vector<std::string> kOldTimeNames = {"segment", "video_field_#", "time", "total_secs"};
const std::vector<std::string> kNewTimeNames = {"segment", "video_field_#", "time_secs"};

// Twenty items, the most a file of version 1 holds: codes 0 to 19.
const std::vector<std::string> kFirstTwentyItems = {
    "HORZ_EYE_POS WORD",   "VERT_EYE_POS WORD", "PUPIL_DIAMETER WORD", "EXTERNAL_DATA WORD",
    "R_HORZ_EYE_POS WORD", "R_VERT_EYE_POS WORD", "R_PUPIL_DIAM WORD",  "R_EXT_DATA WORD",
    "MARK_FLAGS BYTE",     "SCENE_NUM BYTE",    "POG_MAGN WORD",       "RT_SCENE_NUM BYTE",
    "RT_POG_MAGN WORD",    "VERGENCE_ANGLE LONGWRD", "DISTANCE_X LONGWRD", "DISTANCE_Y LONGWRD",
    "DISTANCE_ZL LONGWRD", "DISTANCE_ZR LONGWRD", "MHT_X_POSITION WORD", "MHT_Y_POSITION WORD",
};
// Codes 20 to 37.
const std::vector<std::string> kLastEighteenItems = {
    "MHT_Z_POSITION WORD", "MHT_AZIMUTH WORD", "MHT_ELEVATION WORD", "MHT_ROLL WORD",  "L_ELOC_X WORD",
    "L_ELOC_Y WORD",       "L_ELOC_Z WORD",    "L_GAZE_X WORD",      "L_GAZE_Y WORD",  "L_GAZE_Z WORD",
    "R_ELOC_X WORD",       "R_ELOC_Y WORD",    "R_ELOC_Z WORD",      "R_GAZE_X WORD",  "R_GAZE_Y WORD",
    "R_GAZE_Z WORD",       "HEYE_POS_WRT_HD WORD", "VEYE_POS_WRT_HD WORD",
};

// Every test starts in the old time format. Members are destroyed in reverse order, and a client
// local to a test body goes before them, so m_dir outlives whatever used its files.
class ZaltorReaderTest : public ::testing::Test {
protected:
    // Returns the path to open. The extension in name is part of the test input, since it decides
    // between the EYD and EHD item lists; writing the same name again replaces the earlier file.
    std::string Write(const std::string& name, const ZaltorFile& file) { return WriteZaltor(m_dir, name, file); }

    TempDir m_dir;
    MessageBoxCapture m_boxes;
    TimeFormatScope m_oldTimeFormat{false};
};

// The smallest useful file: one segment with one record that has no flags and all items 0. The
// extension is left to the caller, and tests that need other records replace segments afterwards.
// At the default rate of 60, start field 600 lies at 10 seconds.
ZaltorFile OneRecordFile(const std::string& version, const std::vector<std::string>& items)
{
    ZaltorFile file;
    file.version = version;
    file.items = Items(items);
    file.segments = {SegmentOf(600, 601, {Rec()})};
    return file;
}

// Declares the same twenty items in all four files, so any difference between the lists comes from
// the kind alone: "BC" in the version makes a file binocular, and the extension, in either case,
// makes it an eye-head file.
TEST_F(ZaltorReaderTest, ItemNamesFollowTheKindOfFile)
{
    // The file also declares right-eye, vergence and distance items, but a monocular list has no
    // columns for them.
    const std::vector<std::string> monocularTail = {"pupil_diam", "XDAT", "mark_value", "MHT-X", "MHT-Y"};
    const std::vector<std::string> binocularTail = {"left_pupil_diam", "right_pupil_diam", "left_XDAT", "right_XDAT",
                                                    "mark_value", "Vergence", "Dist-X", "Dist-Y", "Dist-ZL",
                                                    "Dist-ZR", "MHT-X", "MHT-Y"};
    const std::vector<std::string> monocularHead = {"pupil_recogn", "CR_recogn", "overtime_count"};
    const std::vector<std::string> binocularHead = {"left_pupil_recogn", "right_pupil_recogn", "left_CR_recogn",
                                                    "right_CR_recogn", "overtime_count"};
    struct Case {
        const char* version;
        const char* name;
        std::vector<std::string> afterTime;
    };
    // Scene number and gaze length appear in the EHD lists only, although the EYD files declare
    // SCENE_NUM and POG_MAGN as well.
    const Case cases[] = {
        {"V1.3", "mono.eyd",
         Concat(Concat(monocularHead, {"horz_gaze_coord", "vert_gaze_coord"}), monocularTail)},
        {"V1.3", "mono.ehd",
         Concat(Concat(monocularHead, {"EH_scene_number", "EH_gaze_length", "EH_horz_gaze_coord", "EH_vert_gaze_coord"}),
                monocularTail)},
        {"V1.3BC", "bino.eyd",
         Concat(Concat(binocularHead, {"left_horz_gaze_coord", "right_horz_gaze_coord", "left_vert_gaze_coord",
                                       "right_vert_gaze_coord"}),
                binocularTail)},
        {"V1.3BC", "bino.EHD",
         Concat(Concat(binocularHead, {"left_EH_scene_number", "right_EH_scene_number", "left_EH_gaze_length",
                                       "right_EH_gaze_length", "left_EH_horz_gaze_coord", "right_EH_horz_gaze_coord",
                                       "left_EH_vert_gaze_coord", "right_EH_vert_gaze_coord"}),
                binocularTail)},
    };
    for (bool newTimeFormat : {false, true}) {
        // Declared inside the loop body so that the format holds for the open and the read of
        // every case in this pass.
        TimeFormatScope format(newTimeFormat);
        for (const Case& c : cases) {
            KivClient client;
            const OpenResult open = client.Open(Write(c.name, OneRecordFile(c.version, kFirstTwentyItems)));
            ASSERT_EQ(open.hr, S_OK) << c.name;
            // For bino.EHD in the old format this is 4 time names, 5 head names, 8 gaze names and
            // 12 tail names, 29 in all; the new format gives 28.
            const std::vector<std::string> expected = Concat(newTimeFormat ? kNewTimeNames : kOldTimeNames, c.afterTime);
            EXPECT_EQ(open.items, expected) << c.name << " new time format " << newTimeFormat;
            EXPECT_EQ(open.itemCount, static_cast<LONG>(expected.size()));
            ASSERT_EQ(client->FindRecord(1, 1), S_OK);
            // One record is read to show that its values match the names in number; a client pairs
            // the two by position.
            const ReadResult read = client.Read();
            EXPECT_EQ(read.itemCount, open.itemCount);
            EXPECT_EQ(read.values.size(), expected.size());
        }
    }
}

// Declares none of the gaze, pupil, external data or mark items. The recognition flags,
// overtime_count, XDAT and mark_value are still expected, so those columns do not depend on the
// item table, while the gaze and pupil_diam columns do.
TEST_F(ZaltorReaderTest, HeadTrackerAndGeometryItemsBelongToEveryKind)
{
    const std::vector<std::string> common = {"MHT-Z",    "Azimuth",  "Elev",     "Roll",     "L_ELOC_X",
                                             "L_ELOC_Y", "L_ELOC_Z", "L_GAZE_X", "L_GAZE_Y", "L_GAZE_Z",
                                             "R_ELOC_X", "R_ELOC_Y", "R_ELOC_Z", "R_GAZE_X", "R_GAZE_Y",
                                             "R_GAZE_Z", "H-eye-pos", "V-eye-pos"};
    KivClient client;
    OpenResult open = client.Open(Write("mono.ehd", OneRecordFile("V1.3", kLastEighteenItems)));
    ASSERT_EQ(open.hr, S_OK);
    EXPECT_EQ(open.items,
              Concat(Concat(kOldTimeNames, {"pupil_recogn", "CR_recogn", "overtime_count", "XDAT", "mark_value"}),
                     common));
    // Opens a second file on the same client; the binocular list must replace the first one, with
    // nothing left over from it.
    open = client.Open(Write("bino.eyd", OneRecordFile("V1.3BC", kLastEighteenItems)));
    ASSERT_EQ(open.hr, S_OK);
    EXPECT_EQ(open.items, Concat(Concat(kOldTimeNames, {"left_pupil_recogn", "right_pupil_recogn", "left_CR_recogn",
                                                        "right_CR_recogn", "overtime_count", "left_XDAT",
                                                        "right_XDAT", "mark_value"}),
                                 common));
}

// Counts the columns of a small file: 4 time names and 8 others make 12, and 3 and 8 make 11.
TEST_F(ZaltorReaderTest, ThreeGazeItemsGiveTwelveNamesOrElevenInTheNewFormat)
{
    const ZaltorFile file = OneRecordFile("V1.2", {"HORZ_EYE_POS WORD", "VERT_EYE_POS WORD", "PUPIL_DIAMETER WORD"});
    const std::vector<std::string> afterTime = {"pupil_recogn",    "CR_recogn",  "overtime_count", "horz_gaze_coord",
                                                "vert_gaze_coord", "pupil_diam", "XDAT",           "mark_value"};
    KivClient client;
    OpenResult open = client.Open(Write("three.eyd", file));
    EXPECT_EQ(open.items, Concat(kOldTimeNames, afterTime));
    EXPECT_EQ(open.itemCount, 12);
    // Has to come before the next open, because the names are fixed when a file is opened.
    EXPECT_EQ(client->SetTimeFormat(VARIANT_TRUE), S_OK);
    open = client.Open(Write("three.eyd", file));
    EXPECT_EQ(open.items, Concat(kNewTimeNames, afterTime));
    EXPECT_EQ(open.itemCount, 11);
}

// Gives nearly every item a value of its own, left and right eye included, so that two swapped
// columns show up in the comparison.
TEST_F(ZaltorReaderTest, BinocularEyeHeadRecordHoldsEveryValue)
{
    ZaltorFile file = OneRecordFile("V1.2BC", kFirstTwentyItems);
    file.segments = {SegmentOf(
        120, 121,
        {Rec().Skip(3).Xdat(11, 12).Mark(13).Set("HORZ_EYE_POS", -100).Set("VERT_EYE_POS", 200)
             .Set("PUPIL_DIAMETER", 30).Set("R_HORZ_EYE_POS", -101).Set("R_VERT_EYE_POS", 201).Set("R_PUPIL_DIAM", 0)
             .Set("SCENE_NUM", 2).Set("POG_MAGN", 1500).Set("RT_SCENE_NUM", 130).Set("RT_POG_MAGN", 1501)
             .Set("VERGENCE_ANGLE", ZaltorFloatBits(2.5f)).Set("DISTANCE_X", ZaltorFloatBits(-1.25f))
             .Set("DISTANCE_Y", ZaltorFloatBits(3.0f)).Set("DISTANCE_ZL", ZaltorFloatBits(400.5f))
             .Set("DISTANCE_ZR", ZaltorFloatBits(401.5f)).Set("MHT_X_POSITION", -12).Set("MHT_Y_POSITION", 34)})};
    KivClient client;
    const OpenResult open = client.Open(Write("record.ehd", file));
    ASSERT_EQ(open.hr, S_OK);
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    const ReadResult read = client.Read();
    // Start field 120 plus 3 skipped fields is 123, and 123 / 60 is 2.05 seconds. Scene number 130
    // is stored in a byte and comes back as a signed I1, 130 - 256 = -126. The right pupil
    // diameter of 0 makes right_pupil_recogn false, while the left one, 30, gives true.
    EXPECT_EQ(read.values, (std::vector<std::string>{
                               "I4 1", "I4 1", "BSTR  0:00:02.050", "R8 2.05", "BOOL true", "BOOL false",
                               "BOOL true", "BOOL false", "UI2 3", "I1 2", "I1 -126", "R4 1500", "R4 1501",
                               "R4 -100", "R4 -101", "R4 200", "R4 201", "UI2 30", "UI2 0", "UI2 11", "UI2 12",
                               "I1 13", "R4 2.5", "R4 -1.25", "R4 3", "R4 400.5", "R4 401.5", "I2 -12", "I2 34"}));
}

// Writes values derived from segment and record number, then reads all 116 records back in order
// and works out each expected record by the same formulas. A change to the writing loop therefore
// needs the same change in the reading loop.
TEST_F(ZaltorReaderTest, SeveralSegmentsReadEndToEnd)
{
    // Three segments at 50 Hz with a spare directory entry between the first two.
    ZaltorFile file;
    file.version = "V1.3";
    file.updateRate = 50;
    file.startAnnotation = 100;
    file.items = Items({"HORZ_EYE_POS WORD", "VERT_EYE_POS WORD", "PUPIL_DIAMETER EVMWORD", "EXTERNAL_DATA WORD",
                        "MARK_FLAGS BYTE"});
    // Divided by 50 these are 10, 60 and 80 seconds. The stop field is 100 later, which adds 2
    // seconds.
    const int32_t starts[3] = {500, 3000, 4000};
    const size_t counts[3] = {40, 75, 1};
    for (int s = 0; s < 3; ++s) {
        std::vector<ZaltorRecord> records;
        for (size_t i = 0; i < counts[s]; ++i) {
            const int64_t v = static_cast<int64_t>(s * 1000 + i);
            // The remainder keeps the diameter from 0 to 1023. It also yields a 0 in mid-segment:
            // in the second segment i = 24 gives v = 1024 and a diameter of 0, which must read as
            // pupil not recognised.
            ZaltorRecord record = Rec().Set("HORZ_EYE_POS", -v).Set("VERT_EYE_POS", v).Set("PUPIL_DIAMETER", v % 1024);
            // Only some records carry external data, so the reader has to hold the last value for
            // those between.
            if (i % 10 == 3) record.Xdat(v);
            if (i % 7 == 2) record.Mark(i);
            // Four fields are skipped before this record, which moves its time and that of all
            // later records in the segment.
            if (i == 5) record.Skip(4);
            records.push_back(record);
        }
        file.segments.push_back(SegmentOf(starts[s], starts[s] + 100, records));
    }
    // Replaces the default of one entry per segment. The spare entry must not take a number, so
    // the entry after it is still segment 2.
    file.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::OfSegment(0), ZaltorDirectoryEntry::Spare(7, 8),
                                                       ZaltorDirectoryEntry::OfSegment(1), ZaltorDirectoryEntry::OfSegment(2)};
    KivClient client;
    const OpenResult open = client.Open(Write("session.eyd", file));
    ASSERT_EQ(open.hr, S_OK);
    EXPECT_EQ(open.segmentCount, 3);
    // Stays 0 although one record reports an overtime_count of 4.
    EXPECT_EQ(open.overtimeCount, 0);

    // Records, start and stop time, and the two annotation counts.
    const std::string segments[3] = {"40 R8 10 R8 12 100 0", "75 R8 60 R8 62 2600 0", "1 R8 80 R8 82 3600 0"};
    for (int s = 0; s < 3; ++s) {
        const SegmentInfo info = client.Segment(s + 1);
        ASSERT_EQ(info.hr, S_OK);
        EXPECT_EQ(std::to_string(info.numberDataRecords) + " " + R8(info.startTime) + " " + R8(info.stopTime) + " " +
                      std::to_string(info.startVideoAnnotationCount) + " " +
                      std::to_string(info.startVideoAnnotationCountRightEye),
                  segments[s]);

        ASSERT_EQ(client->FindRecord(s + 1, 1), S_OK);
        // Starts at 0 again for each segment: the last value of one segment is not carried into
        // the next. In the first segment records 1 to 3 expect 0, and records 4 to 13 expect 3.
        int64_t xdat = 0;
        for (size_t i = 0; i < counts[s]; ++i) {
            const int64_t v = static_cast<int64_t>(s * 1000 + i);
            if (i % 10 == 3) xdat = v;
            // The skip counts from its own record on, so i = 4 is field 4 and i = 5 is field 9.
            const int64_t field = static_cast<int64_t>(i) + (i >= 5 ? 4 : 0);
            const ReadResult read = client.Read();
            ASSERT_EQ(read.hr, S_OK);
            // The values are compared as text, so the time is formed as a sum of two quotients;
            // one division of the summed fields could differ in the last digit. The mark, unlike
            // the external data, is not held: it is 0 in records that carry none.
            const std::vector<std::string> expected = {
                "I4 " + std::to_string(s + 1),
                "I4 " + std::to_string(i + 1),
                read.values.at(2),  // the time text, checked below through total_secs
                R8(static_cast<double>(field) / 50.0 + starts[s] / 50.0),
                v % 1024 > 0 ? "BOOL true" : "BOOL false",
                "BOOL true",
                "UI2 " + std::to_string(i == 5 ? 4 : 0),
                "R4 " + std::to_string(-v),
                "R4 " + std::to_string(v),
                "UI2 " + std::to_string(v % 1024),
                "UI2 " + std::to_string(xdat),
                "I1 " + std::to_string(i % 7 == 2 ? static_cast<int>(i) : 0),
            };
            EXPECT_EQ(read.values, expected) << "segment " << s + 1 << " record " << i + 1;
        }
    }
    // A few time texts whole.
    ASSERT_EQ(client->FindRecord(1, 6), S_OK);
    // Reached by a search instead of reading on, yet the skip is counted: (500 + 9) / 50 = 10.18.
    EXPECT_EQ(client.Read().values.at(2), "BSTR  0:00:10.180");
    ASSERT_EQ(client->FindRecord(2, 75), S_OK);
    // Record 75 is i = 74, field 78, and (3000 + 78) / 50 = 61.56 seconds, which carries into the
    // minutes.
    EXPECT_EQ(client.Read().values.at(2), "BSTR  0:01:01.560");
}

// Puts a refusing entry just behind the limit and then just inside it: 1 + 176 + 1 entries leave
// it as number 178, unread, and 1 + 175 + 1 make it number 177, which is read.
TEST_F(ZaltorReaderTest, DirectoryEndsAfterIts177thEntry)
{
    // An entry that would refuse the file, since its segment starts before the first one.
    const ZaltorDirectoryEntry refusing = ZaltorDirectoryEntry::Raw(100, 0, 1);
    for (size_t spares : {176u, 175u}) {
        ZaltorFile file = OneRecordFile("V1.2", {"HORZ_EYE_POS WORD"});
        // From offset 874 to the default 2048 there are 1174 bytes, under 7 for each of 178
        // entries and too few for three int32_t values apiece, so the data region has to start
        // later.
        file.dataStart = 4096;
        file.directoryEnd.reset();
        std::vector<ZaltorDirectoryEntry> directory = {ZaltorDirectoryEntry::OfSegment(0)};
        directory.insert(directory.end(), spares, ZaltorDirectoryEntry::Spare(-1, -1));
        directory.push_back(refusing);
        file.directory = directory;
        KivClient client;
        const OpenResult open = client.Open(Write("directory.eyd", file));
        if (spares == 176) {
            // 178 entries: the last one is never read.
            EXPECT_EQ(open.hr, S_OK);
            EXPECT_EQ(client.Segment(1).numberDataRecords, 1);
            // The spare entries add no segments, so the file holds just segment 1.
            EXPECT_EQ(client.Segment(2).hr, E_FAIL);
            EXPECT_TRUE(m_boxes.Take().empty());
        } else {
            EXPECT_EQ(open.hr, E_FAIL);
            EXPECT_EQ(m_boxes.Take(),
                      std::vector<std::string>{"ERROR: Error: eyedat segment data offset out of range"});
        }
    }
}

// The error text is sticky: a later open, search and read that succeed do not clear it. A caller
// must therefore judge success by the HRESULT and not by the presence of a text.
TEST_F(ZaltorReaderTest, SuccessfulOpenLeavesTheLastErrorText)
{
    KivClient client;
    EXPECT_EQ(client.Open(m_dir.File("missing.eyd")).hr, E_FAIL);
    ASSERT_EQ(client.Open(Write("fine.eyd", OneRecordFile("V1.2", {"HORZ_EYE_POS WORD"}))).hr, S_OK);
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    EXPECT_EQ(client.Read().hr, S_OK);
    EXPECT_EQ(client.TakeLastError(), "Cannot open the file. Make sure it exists");
}

// Runs a table of searches on one client, so each step also shows that the state left by the step
// before does not leak into it.
TEST_F(ZaltorReaderTest, FindRecordTakesRecordNumbersOfItsSegment)
{
    ZaltorFile file = OneRecordFile("V1.2", {"HORZ_EYE_POS WORD"});
    file.segments = {SegmentOf(600, 700, std::vector<ZaltorRecord>(90)), SegmentOf(800, 900, {Rec(), Rec()})};
    file.userSegments = 5;  // the header's count, whatever the directory holds
    KivClient client;
    const OpenResult open = client.Open(Write("find.eyd", file));
    ASSERT_EQ(open.hr, S_OK);
    // The reported count is the header's 5, while only segments 1 and 2 can be found; a client
    // that loops up to this count has to expect failures.
    EXPECT_EQ(open.segmentCount, 5);
    EXPECT_EQ(client.Header().number_of_segments, 5);
    // Taking the text also clears it, so the first step below starts with none.
    client.TakeLastError();

    struct Step {
        LONG segment;
        LONG record;
        HRESULT find;
        std::vector<std::string> reads;  // "video_field_#" of each read, or "fail"
        // The last-error text after the search and its reads ("<null>": none set one). A
        // search past the segment's records and a read with no current record leave the text
        // alone, so a client that reads until a call fails finds the reason of a failed
        // search still there, and none at the normal end.
        const char* text;
    };
    // Reading is not bounded by the segment: after record 90, the last of segment 1, the next read
    // succeeds as number 91, though a search for 91 fails. Record numbers below 1 are accepted by
    // the search but leave no current record, so the read after them fails. The last step shows
    // that a good search recovers from failed ones.
    const Step steps[] = {
        {1, 90, S_OK, {"I4 90", "I4 91"}, "<null>"},
        {1, 91, E_FAIL, {"fail"}, "<null>"},
        {1, 0, S_OK, {"fail"}, "<null>"},
        {1, -3, S_OK, {"fail"}, "<null>"},
        {2, 1, S_OK, {"I4 1", "I4 2", "I4 3"}, "<null>"},
        {0, 1, E_FAIL, {"fail"}, "Cannot find segment"},
        {3, 1, E_FAIL, {"fail", "fail"}, "Cannot find segment"},
        {1, 45, S_OK, {"I4 45", "I4 46"}, "<null>"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(client->FindRecord(step.segment, step.record), step.find) << step.segment << "/" << step.record;
        std::vector<std::string> reads;
        // Goes on after a failed read, so a step can state that a second read fails too.
        for (size_t i = 0; i < step.reads.size(); ++i) {
            const ReadResult read = client.Read();
            reads.push_back(SUCCEEDED(read.hr) ? read.values.at(1) : "fail");
        }
        EXPECT_EQ(reads, step.reads) << step.segment << "/" << step.record;
        // Takes the text at the end of every step, which keeps it from showing up in the next one.
        EXPECT_EQ(client.TakeLastError(), step.text) << step.segment << "/" << step.record;
    }

    // Starts at -1 so that a returned 0 proves the call wrote it. Time 0 gives field 0, which is a
    // success without a current record, as with FindRecord for record 0.
    LONG field = -1;
    EXPECT_EQ(client->FindRecordByTime(1, 0, &field), S_OK);
    EXPECT_EQ(field, 0);
    EXPECT_EQ(client.Read().hr, E_FAIL);
    EXPECT_EQ(client->FindRecordByTime(1, 1000, &field), S_OK);
    // The time is in milliseconds: 1000 at 60 fields a second is field 60, and the read then gives
    // record 60.
    EXPECT_EQ(field, 60);
    EXPECT_EQ(client.Read().values.at(1), "I4 60");

    // Segment information follows the directory as the search does: 3 is within the header's count
    // of 5 but has no entry.
    EXPECT_EQ(client.Segment(3).hr, E_FAIL);
    EXPECT_EQ(client.TakeLastError(), "Cannot find segment");
    EXPECT_EQ(client.Segment(-1).hr, E_FAIL);
    EXPECT_EQ(client.TakeLastError(), "Cannot find segment");
}

// Checks one header in full, then only the version number and kind for a table of versions and
// file names, all on the same client.
TEST_F(ZaltorReaderTest, HeaderRecordDescribesTheFile)
{
    ZaltorFile file = OneRecordFile("V1.31BC", {"HORZ_EYE_POS WORD"});
    file.userSegments = 4;
    const std::string path = Write("Sample.EHD", file);
    KivClient client;
    ASSERT_EQ(client.Open(path).hr, S_OK);
    const HeaderInfo header = client.Header();
    ASSERT_EQ(header.hr, S_OK);
    EXPECT_EQ(header.eyedat_file_name, path);
    EXPECT_EQ(header.version, 131);
    EXPECT_EQ(header.system_type, "ETS");
    EXPECT_EQ(header.monocular_or_binocular, "Binocular");
    EXPECT_EQ(header.eyd_or_ehd, "EHD");
    EXPECT_EQ(header.update_rate, 60);
    EXPECT_EQ(header.distance_units, "");
    EXPECT_EQ(header.angle_units, "");
    EXPECT_EQ(header.user_description, "Model Zaltor data file");
    // The parts are not padded with zeros: hour 9 and minute 5 stand as "9:5".
    EXPECT_EQ(header.creation_time, "MAR 14, 2003  9:5:30.25");
    EXPECT_EQ(header.number_of_segments, 4);
    EXPECT_EQ(header.number_of_overtimes, 0);

    struct Case {
        const char* version;
        const char* name;
        LONG number;
        const char* kinds;
    };
    // "V1.15" is expected as 114: in doubles 1.15 * 100 falls just below 115, and cutting off the
    // fraction leaves 114. A version without digits after the point counts as 100. The name "ehd"
    // has no dot, hence no extension, and so gives EYD.
    const Case cases[] = {
        {"V1.15", "a.eyd", 114, "Monocular EYD"}, {"V1.31", "a.ehd", 131, "Monocular EHD"},
        {"V1.3", "a.eyd", 130, "Monocular EYD"},  {"V1.2BC", "a.eyd", 120, "Binocular EYD"},
        {"V1.0", "ehd", 100, "Monocular EYD"},    {"V1.", "a.Ehd", 100, "Monocular EHD"},
    };
    // The third and fourth cases both use a.eyd, so that file is rewritten while the client still
    // has it as its current file, and the write must succeed.
    for (const Case& c : cases) {
        ASSERT_EQ(client.Open(Write(c.name, OneRecordFile(c.version, {"HORZ_EYE_POS WORD"}))).hr, S_OK) << c.version;
        const HeaderInfo info = client.Header();
        EXPECT_EQ(info.version, c.number) << c.version;
        EXPECT_EQ(info.monocular_or_binocular + " " + info.eyd_or_ehd, c.kinds) << c.version;
    }
}

// These calls succeed with empty results instead of failing, even for overtime numbers such as -1
// and 99 that name nothing.
TEST_F(ZaltorReaderTest, FormatHasNoOvertimesAndNoVideo)
{
    KivClient client;
    ASSERT_EQ(client.Open(Write("plain.eyd", OneRecordFile("V1.2", {"HORZ_EYE_POS WORD"}))).hr, S_OK);
    for (LONG number : {0, -1, 1, 99}) {
        // Preset to -1, as isCsv below is preset to true, so that an output the call leaves
        // untouched fails the test.
        LONG values[4] = {-1, -1, -1, -1};
        EXPECT_EQ(client->GetOvertimeInfo(number, &values[0], &values[1], &values[2], &values[3]), S_OK);
        EXPECT_EQ(std::vector<LONG>(values, values + 4), (std::vector<LONG>{0, 0, 0, 0}));
    }
    VARIANT_BOOL isCsv = VARIANT_TRUE;
    Bstr video;
    LONG start = -1;
    EXPECT_EQ(client->GetVideoFileInfo(&isCsv, video.out(), &start), S_OK);
    EXPECT_EQ(isCsv, VARIANT_FALSE);
    EXPECT_EQ(video.utf8(), "<null>");
    EXPECT_EQ(start, 0);
    // Without the "1.3" in the version there is no annotation count.
    const SegmentInfo info = client.Segment(1);
    EXPECT_EQ(info.startVideoAnnotationCount, 0);
    EXPECT_EQ(info.startVideoAnnotationCountRightEye, 0);
}

// Opens in one time format and reads in the other, in both directions.
TEST_F(ZaltorReaderTest, RecordLengthFollowsTheTimeFormatOfEachRead)
{
    ZaltorFile file = OneRecordFile("V1.2", {"HORZ_EYE_POS WORD"});
    file.segments = {SegmentOf(600, 700, {Rec().Set("HORZ_EYE_POS", 5), Rec().Set("HORZ_EYE_POS", 6)})};
    const std::string path = Write("switch.eyd", file);
    // Record 2 is field 1 of a segment that starts at 600, so total_secs is 601 / 60, counted from
    // field 0. The new format's time_secs is 1 / 60, counted from the segment's start.
    const std::vector<std::string> oldRecord = {"I4 1", "I4 2", "BSTR  0:00:10.017", "R8 10.016666666666667",
                                                "BOOL false", "BOOL true", "UI2 0", "R4 6", "UI2 0", "I1 0"};
    const std::vector<std::string> newRecord = {"I4 1", "I4 2", "R8 0.016666666666666666", "BOOL false",
                                                "BOOL true", "UI2 0", "R4 6", "UI2 0", "I1 0"};
    for (bool openInNewFormat : {false, true}) {
        KivClient client;
        EXPECT_EQ(client->SetTimeFormat(openInNewFormat ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        const OpenResult open = client.Open(path);
        ASSERT_EQ(open.hr, S_OK);
        EXPECT_EQ(open.itemCount, openInNewFormat ? 9 : 10);
        // The names stay as the open gave them; each record follows the format of its read.
        EXPECT_EQ(client->SetTimeFormat(openInNewFormat ? VARIANT_FALSE : VARIANT_TRUE), S_OK);
        ASSERT_EQ(client->FindRecord(1, 2), S_OK);
        const ReadResult read = client.Read();
        EXPECT_EQ(read.values, openInNewFormat ? oldRecord : newRecord);
        // Opened in the new format and read in the old one, a record has 10 values against the 9
        // names of the open, so a caller must go by the count of the read.
        EXPECT_EQ(read.itemCount, static_cast<LONG>(read.values.size()));
    }
}

// A rate of 0 would make every time a division by zero; the expected result is 0 throughout, for
// segment times and record times in both formats.
TEST_F(ZaltorReaderTest, UpdateRateOfZeroKeepsTimesDefined)
{
    ZaltorFile file = OneRecordFile("V1.2", {"HORZ_EYE_POS WORD"});
    file.updateRate = 0;
    file.segments = {SegmentOf(600, 700, {Rec().Skip(3), Rec()})};
    KivClient client;
    ASSERT_EQ(client.Open(Write("zero.eyd", file)).hr, S_OK);
    const SegmentInfo info = client.Segment(1);
    EXPECT_EQ(info.startTime, 0.0);
    EXPECT_EQ(info.stopTime, 0.0);
    EXPECT_EQ(client.Header().update_rate, 0);
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    EXPECT_EQ(client.Read().values, (std::vector<std::string>{"I4 1", "I4 2", "BSTR  0:00:00.000", "R8 0", "BOOL false",
                                                              "BOOL true", "UI2 0", "R4 0", "UI2 0", "I1 0"}));
    // Takes effect on a client that is already open, so the format is looked up at the read and
    // not kept from the open.
    TimeFormatScope newTimeFormat(true);
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    EXPECT_EQ(client.Read().values.at(2), "R8 0");
    // A rate given by the client replaces the file's for the new time format.
    EXPECT_EQ(client->SetExactUpdateRate(29.97), S_OK);
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    // This is 1 / 29.97. The 3 fields skipped in the first record do not count here, unlike in
    // total_secs, where they would make this field 4.
    EXPECT_EQ(client.Read().values.at(2), "R8 0.033366700033366704");
    EXPECT_EQ(client->SetExactUpdateRate(0.0), S_OK);
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    // An exact rate of 0.0 brings the time back to 0 and not to infinity.
    EXPECT_EQ(client.Read().values.at(2), "R8 0");
}

}  // namespace
