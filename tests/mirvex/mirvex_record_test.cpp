// Reading Mirvex records: the values of each record, positioning by video field and by time
// through the overtime entries, segment crossing, the end of the data and the bounds checks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "mirvex_test_helpers.h"

namespace {

using Record = std::vector<std::string>;

// Segment, video field, time text, total seconds, three flags, then the stored items.
const std::vector<Record> kMonocularRecords = {
    {"I4 1", "I4 1", "BSTR  0:00:02.000", "R8 2", "BOOL true", "BOOL true", "BOOL false", "UI2 0", "UI1 0",
     "UI2 1000", "I2 212", "I2 -35", "R4 5.5", "R4 1.25", "R4 -0.5", "R4 50.5", "R4 10.5", "UI4 3000000000"},
    {"I4 1", "I4 2", "BSTR  0:00:02.017", "R8 2.0166666666666666", "BOOL true", "BOOL true", "BOOL true", "UI2 0",
     "UI1 1", "UI2 1001", "I2 213", "I2 -36", "R4 5.75", "R4 1.5", "R4 -0.75", "R4 51", "R4 10.75", "UI4 25"},
    {"I4 1", "I4 3", "BSTR  0:00:02.033", "R8 2.033333333333333", "BOOL false", "BOOL true", "BOOL false", "UI2 0",
     "UI1 0", "UI2 1002", "I2 -214", "I2 37", "R4 6", "R4 2.5", "R4 0.25", "R4 -51.5", "R4 -11", "UI4 26"},
    {"I4 1", "I4 4", "BSTR  0:00:02.050", "R8 2.05", "BOOL false", "BOOL false", "BOOL false", "UI2 0", "UI1 2",
     "UI2 65535", "I2 215", "I2 38", "R4 0", "R4 0", "R4 0", "R4 0", "R4 0", "UI4 0"},
    // The second segment starts again at video field 1.
    {"I4 2", "I4 1", "BSTR  0:00:10.000", "R8 10", "BOOL true", "BOOL false", "BOOL false", "UI2 0", "UI1 0",
     "UI2 2000", "I2 300", "I2 301", "R4 4.5", "R4 10", "R4 20", "R4 1", "R4 1", "UI4 1"},
    {"I4 2", "I4 2", "BSTR  0:00:10.017", "R8 10.016666666666667", "BOOL true", "BOOL true", "BOOL false", "UI2 0",
     "UI1 0", "UI2 2001", "I2 302", "I2 303", "R4 4.25", "R4 11", "R4 21", "R4 1.5", "R4 1.25", "UI4 2"},
    // Two fields lost: the skip count 2 makes this record's field 5.
    {"I4 2", "I4 5", "BSTR  0:00:10.067", "R8 10.066666666666666", "BOOL true", "BOOL true", "BOOL false", "UI2 2",
     "UI1 0", "UI2 2004", "I2 304", "I2 305", "R4 4", "R4 12", "R4 22", "R4 2", "R4 1.5", "UI4 3"},
    {"I4 2", "I4 6", "BSTR  0:00:10.083", "R8 10.083333333333334", "BOOL true", "BOOL true", "BOOL false", "UI2 0",
     "UI1 0", "UI2 2005", "I2 306", "I2 307", "R4 3.75", "R4 13", "R4 23", "R4 2.5", "R4 1.75", "UI4 4"},
    {"I4 2", "I4 7", "BSTR  0:00:10.100", "R8 10.1", "BOOL false", "BOOL false", "BOOL true", "UI2 0", "UI1 3",
     "UI2 2006", "I2 308", "I2 309", "R4 3.5", "R4 14", "R4 24", "R4 3", "R4 2", "UI4 5"},
};

// Six flags, then the stored items, then the two simulated values. A stored Boolean keeps
// its byte: 1 is not VARIANT_TRUE.
const std::vector<Record> kBinocularRecords = {
    {"I4 1", "I4 1", "BSTR  0:00:02.000", "R8 2", "BOOL true", "BOOL true", "BOOL true", "BOOL true",
     "BOOL true", "BOOL true", "UI2 0", "R4 4.5", "R4 4.75", "I2 -120", "I2 130", "BOOL false", "BOOL false",
     "I1 -3", "I4 70000", "R4 25", "I4 -250", "I1 0", "I1 0"},
    {"I4 1", "I4 2", "BSTR  0:00:02.008", "R8 2.0083333333333333", "BOOL false", "BOOL false", "BOOL false",
     "BOOL false", "BOOL false", "BOOL false", "UI2 0", "R4 4.25", "R4 4.5", "I2 -121", "I2 131", "BOOL ?",
     "BOOL false", "I1 0", "I4 70001", "R4 25.5", "I4 -2147483647", "I1 1", "I1 1"},
    {"I4 1", "I4 3", "BSTR  0:00:02.017", "R8 2.0166666666666666", "BOOL true", "BOOL false", "BOOL false",
     "BOOL true", "BOOL false", "BOOL false", "UI2 0", "R4 0", "R4 0", "I2 0", "I2 0", "BOOL false", "BOOL ?",
     "I1 127", "I4 -1", "R4 0", "I4 0", "I1 0", "I1 0"},
};

TEST_F(MirvexTest, ReadsAMonocularRecordingEndToEnd)
{
    OpenOk(MonocularRecording());
    std::string end;
    EXPECT_EQ(ReadAll(&end), kMonocularRecords);
    EXPECT_EQ(end, "End of file reached");

    const SegmentInfo first = client.Segment(1);
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.numberDataRecords, 4);
    EXPECT_EQ(first.startTime, 2.0);
    EXPECT_EQ(first.stopTime, 124 / 60.0);
    EXPECT_EQ(first.startVideoAnnotationCount, 17);
    EXPECT_EQ(first.startVideoAnnotationCountRightEye, 0);
    const SegmentInfo second = client.Segment(2);
    EXPECT_EQ(second.numberDataRecords, 5);
    EXPECT_EQ(second.startTime, 10.0);
    EXPECT_EQ(second.stopTime, 607 / 60.0);
    EXPECT_EQ(second.startVideoAnnotationCount, 23);

    LONG overtimeCount = -1, segment = -1, videoFieldCount = -1, fileFieldCount = -1;
    ASSERT_EQ(client->GetOvertimeInfo(1, &overtimeCount, &segment, &videoFieldCount, &fileFieldCount), S_OK);
    EXPECT_EQ(std::vector<LONG>({overtimeCount, segment, videoFieldCount, fileFieldCount}),
              std::vector<LONG>({2, 2, 5, 3}));

    VARIANT_BOOL isCsv = VARIANT_TRUE;
    Bstr video;
    LONG startRecord = -1;
    ASSERT_EQ(client->GetVideoFileInfo(&isCsv, video.out(), &startRecord), S_OK);
    EXPECT_EQ(isCsv, VARIANT_FALSE);
    EXPECT_EQ(video.utf8(), "<null>");
    EXPECT_EQ(startRecord, 0);
}

// The time since the segment start replaces the time text and the total seconds.
std::vector<Record> UnderNewTimeFormat(std::vector<Record> records, const std::vector<std::string>& times)
{
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].erase(records[i].begin() + 2, records[i].begin() + 4);
        records[i].insert(records[i].begin() + 2, times[i]);
    }
    return records;
}

TEST_F(MirvexTest, ReadsTheSameRecordsUnderTheNewTimeFormat)
{
    client->SetTimeFormat(VARIANT_TRUE);
    OpenOk(MonocularRecording());
    EXPECT_EQ(ReadAll(), UnderNewTimeFormat(kMonocularRecords,
                                            {"R8 0", "R8 0.016666666666666666", "R8 0.03333333333333333", "R8 0.05",
                                             "R8 0", "R8 0.016666666666666666", "R8 0.06666666666666667",
                                             "R8 0.08333333333333333", "R8 0.1"}));
    OpenOk(BinocularRecording());
    EXPECT_EQ(ReadAll(), UnderNewTimeFormat(kBinocularRecords,
                                            {"R8 0", "R8 0.008333333333333333", "R8 0.016666666666666666"}));
}

TEST_F(MirvexTest, ReadsABinocularRecordingEndToEnd)
{
    OpenOk(BinocularRecording());
    std::string end;
    EXPECT_EQ(ReadAll(&end), kBinocularRecords);
    EXPECT_EQ(end, "End of file reached");

    const SegmentInfo segment = client.Segment(1);
    EXPECT_EQ(segment.startTime, 2.0);
    EXPECT_EQ(segment.stopTime, 243 / 120.0);
    EXPECT_EQ(segment.startVideoAnnotationCount, 5);
    EXPECT_EQ(segment.startVideoAnnotationCountRightEye, 6);
}

// A segment whose first nine records carry video fields 1 to 9; three fields were lost, so its
// tenth record carries field 13 and the skip count 3.
MirvexPlan LossOfThreeFields()
{
    MirvexPlan plan;
    plan.lineEnd = "\n";
    plan.systemItems = {{"start_of_record", "VT_UI1", "", {}}, {"status", "VT_UI1", "", {}},
                        {"overtime_count", "VT_UI2", "", {}}, {"record", "VT_I4", "", {}}};
    MirvexSegment segment;
    for (int record = 1; record <= 12; ++record) {
        segment.records.push_back({0x30, {record == 10 ? 3.0 : 0.0, static_cast<double>(record)}, 0xFA});
    }
    plan.segments = {segment};
    plan.overtimes = {{0, 3, 1, 13, 10}};
    return plan;
}

// The record read next and the video field it reports, as "record 10, field 13".
std::string RecordAndField(const std::vector<std::string>& values)
{
    if (values.size() != 9) return values.empty() ? "nothing" : values[0];
    return "record " + values[8].substr(3) + ", field " + values[1].substr(3);
}

TEST_F(MirvexTest, FindRecordMapsFieldsThroughTheLoss)
{
    OpenOk(LossOfThreeFields());
    const struct {
        LONG field;
        const char* found;
    } cases[] = {
        {1, "record 1, field 1"},   {9, "record 9, field 9"},     {10, "record 10, field 13"},
        {11, "record 10, field 13"}, {12, "record 10, field 13"}, {13, "record 10, field 13"},
        {14, "record 11, field 14"}, {15, "record 12, field 15"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(client->FindRecord(1, c.field), S_OK) << c.field;
        EXPECT_EQ(RecordAndField(ReadOne()), c.found) << c.field;
    }
    // Reading on from record 9 gives record 10 with field 13 as well.
    ASSERT_EQ(client->FindRecord(1, 9), S_OK);
    EXPECT_EQ(RecordAndField(ReadOne()), "record 9, field 9");
    EXPECT_EQ(RecordAndField(ReadOne()), "record 10, field 13");
    EXPECT_EQ(RecordAndField(ReadOne()), "record 11, field 14");

    // Past the last record of the segment, and before its first field.
    EXPECT_EQ(Failure(client->FindRecord(1, 16)), "Requested video field is out of bounds");
    EXPECT_EQ(Failure(client->FindRecord(1, 0)), "Requested video field is out of bounds");
    EXPECT_EQ(Failure(client->FindRecord(1, INT_MIN)), "Requested video field is out of bounds");
    EXPECT_EQ(Failure(client->FindRecord(0, 1)), "Segment number is out of bounds");
    EXPECT_EQ(Failure(client->FindRecord(2, 1)), "Segment number is out of bounds");
    // A failed search leaves the cursor where it was.
    EXPECT_EQ(RecordAndField(ReadOne()), "record 12, field 15");
}

TEST_F(MirvexTest, FindRecordByTimeAsksForTheFieldTheTimeFallsOn)
{
    OpenOk(MonocularRecording());
    LONG field = -1;
    // 70 ms at 60 records per second is field 4, inside the loss of segment 2: the first record
    // after the loss is found, and reports its own field 5.
    ASSERT_EQ(client->FindRecordByTime(2, 70, &field), S_OK);
    EXPECT_EQ(field, 4);
    EXPECT_EQ(ReadOne(), kMonocularRecords[6]);

    EXPECT_EQ(Failure(client->FindRecordByTime(1, 0, &field)), "Requested video field is out of bounds");
    EXPECT_EQ(field, 0);
    EXPECT_EQ(Failure(client->FindRecordByTime(2, 1000, &field)), "Requested video field is out of bounds");
    EXPECT_EQ(field, 60);
    ASSERT_EQ(client->FindRecordByTime(1, 50, &field), S_OK);
    EXPECT_EQ(field, 3);
    EXPECT_EQ(ReadOne(), kMonocularRecords[2]);
}

TEST_F(MirvexTest, ReadingCrossesSegmentEnds)
{
    OpenOk(MonocularRecording());
    ASSERT_EQ(client->FindRecord(1, 4), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[3]);
    EXPECT_EQ(ReadOne(), kMonocularRecords[4]);
    // The last record of a segment is found; the field behind it is not.
    ASSERT_EQ(client->FindRecord(2, 7), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[8]);
    EXPECT_EQ(Failure(client->FindRecord(2, 8)), "Requested video field is out of bounds");
}

TEST_F(MirvexTest, TheEndOfTheDataStaysAnEnd)
{
    OpenOk(MonocularRecording());
    ASSERT_EQ(client->FindRecord(2, 7), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[8]);
    EXPECT_EQ(ReadOne(), Record{"failed: End of file reached"});
    // The end block of the last segment was passed: the cursor now lies behind every segment.
    EXPECT_EQ(ReadOne(), Record{"failed: Record is out of bounds"});
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[0]);

    // Without an end block the directory mark follows the last record. The failed read leaves
    // the stream behind that mark, on the low byte of the first segment number.
    MirvexPlan plan = MonocularRecording();
    plan.segments[1].endBlock = false;
    OpenOk(plan);
    ASSERT_EQ(client->FindRecord(2, 7), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[8]);
    EXPECT_EQ(ReadOne(), Record{"failed: End of file reached"});
    EXPECT_EQ(ReadOne(), Record{"failed: Error reading the record: illegal file format"});
}

TEST_F(MirvexTest, RecordsOutsideTheirSegmentAreOutOfBounds)
{
    // The directory counts two records where the file holds four: the third block is the upper
    // end of the segment's area, which is still read; the fourth is out of bounds.
    MirvexPlan fewer = MonocularRecording();
    fewer.segments[0].numberDataRecords = 2;
    OpenOk(fewer);
    EXPECT_EQ(Failure(client->FindRecord(1, 3)), "Requested video field is out of bounds");
    ASSERT_EQ(client->FindRecord(1, 2), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[1]);
    EXPECT_EQ(ReadOne(), kMonocularRecords[2]);
    EXPECT_EQ(ReadOne(), Record{"failed: Record is out of bounds"});

    const struct {
        const char* what;
        int32_t firstRecordAddress;
    } addresses[] = {{"behind the end of the file", 1 << 30}, {"negative", -1000}, {"lowest", INT_MIN}};
    for (const auto& a : addresses) {
        MirvexPlan plan = MonocularRecording();
        plan.segments[0].firstRecordAddress = a.firstRecordAddress;
        OpenOk(plan);
        EXPECT_EQ(ReadOne(), Record{"failed: Record is out of bounds"}) << a.what;
    }

    // A position that 32-bit arithmetic would wrap back into the file stays far outside it.
    MirvexPlan huge = MonocularRecording();
    huge.segments[0].numberDataRecords = INT_MAX;
    OpenOk(huge);
    ASSERT_EQ(client->FindRecord(1, INT_MAX), S_OK);
    EXPECT_EQ(ReadOne(), Record{"failed: Record is out of bounds"});
}

TEST_F(MirvexTest, ExtremeDirectoryValuesStayDefined)
{
    MirvexPlan plan = LossOfThreeFields();
    plan.overtimes = {{0, INT_MIN, 1, INT_MAX, 0}};
    OpenOk(plan);
    // A loss of INT_MIN fields moves every field far behind the segment.
    EXPECT_EQ(Failure(client->FindRecord(1, 5)), "Requested video field is out of bounds");

    plan.overtimes = {{INT_MAX, INT_MAX, 1, INT_MIN, 2}};
    OpenOk(plan);
    // Field 5 falls into this loss: the first record after it is record 2.
    ASSERT_EQ(client->FindRecord(1, 5), S_OK);
    EXPECT_EQ(RecordAndField(ReadOne()), "record 2, field 1");

    // Marks other than the record and segment marks, where a block should begin.
    MirvexPlan marks = MonocularRecording();
    marks.segments[0].records[1].mark = 0x00;
    marks.segments[0].records[2].mark = 0xFC;
    OpenOk(marks);
    EXPECT_EQ(ReadOne(), kMonocularRecords[0]);
    EXPECT_EQ(ReadOne(), Record{"failed: Error reading the record: illegal file format"});
    ASSERT_EQ(client->FindRecord(1, 3), S_OK);
    EXPECT_EQ(ReadOne(), Record{"failed: Error reading the record: illegal file format"});
    ASSERT_EQ(client->FindRecord(1, 4), S_OK);
    EXPECT_EQ(ReadOne(), kMonocularRecords[3]);
}

TEST_F(MirvexTest, SegmentEndBlocksLeadingPastTheDirectoryAreOutOfBounds)
{
    // A stray end block inside the last segment moves reading past the segments of the directory.
    MirvexPlan plan = MonocularRecording();
    plan.segments[1].records[3].mark = 0xFE;
    OpenOk(plan);
    ASSERT_EQ(client->FindRecord(2, 6), S_OK);
    EXPECT_EQ(ReadOne(), Record{"failed: Record is out of bounds"});
    EXPECT_EQ(ReadOne(), Record{"failed: Record is out of bounds"});
}

TEST_F(MirvexTest, ConvertsEachTypeAndScale)
{
    const struct {
        std::string type;
        std::string scale;
        double stored;
        std::string value;
    } cases[] = {
        {"VT_BOOL", "", 0, "BOOL false"}, {"Boolean", "", 255, "BOOL ?"},
        {"VT_UI1", "", 255, "UI1 255"},   {"Byte", "", 7, "UI1 7"},
        {"VT_I1", "", -1, "I1 -1"},       {"SByte", "", -128, "I1 -128"},
        {"VT_UI2", "", 65535, "UI2 65535"}, {"UInt16", "", 1, "UI2 1"},
        {"VT_I2", "", -32768, "I2 -32768"}, {"Int16", "", 100, "I2 100"},
        {"VT_UI4", "", 4000000000.0, "UI4 4000000000"}, {"UInt32", "", 9, "UI4 9"},
        {"VT_I4", "", -2147483648.0, "I4 -2147483648"}, {"Int32", "", 123456, "I4 123456"},
        {"VT_R4", "", 1.5, "R4 1.5"},     {"Single", "", -0.125, "R4 -0.125"},
        {"  Single  ", "", 2.5, "R4 2.5"}, {" VT_R4", "", 3.5, "R4 3.5"},
        // A scale above 0 converts to a float and multiplies; a comma is a decimal point.
        {"Int16", "0,5", 100, "R4 50"},   {"Int16", "0.5", 100, "R4 50"},
        {"Int16", "  0,25", -8, "R4 -2"}, {"UInt16", "1e3", 3, "R4 3000"},
        {"VT_R4", "2", 1.5, "R4 3"},      {"VT_I4", "0.001", 1000, "R4 1"},
        {"Byte", "4,5 units", 2, "R4 9"},
        // No scaling for a scale of 0, below 0, not a number, or no number at all.
        {"Int16", "0", 100, "I2 100"},    {"Int16", "-2", 100, "I2 100"},
        {"Int16", "nan", 100, "I2 100"},  {"Int16", "abc", 100, "I2 100"},
        {"Int16", "", 100, "I2 100"},
    };
    for (const auto& c : cases) {
        MirvexPlan plan;
        plan.lineEnd = "\n";
        plan.systemItems = {{"start_of_record", "VT_UI1", "", {}}, {"status", "VT_UI1", "", {}},
                            {"overtime_count", "VT_UI2", "", {}}};
        plan.userItems = {{"value", c.type, c.scale, {}}};
        MirvexSegment segment;
        segment.records = {{0x00, {0, c.stored}, 0xFA}};
        plan.segments = {segment};
        OpenOk(plan);
        const Record record = ReadOne();
        EXPECT_EQ(record.back(), c.value) << c.type << " scale \"" << c.scale << "\"";
    }
}

TEST_F(MirvexTest, NamesOfBlanksAndOneByteSkipCounts)
{
    MirvexPlan plan;
    plan.lineEnd = "\n";
    // Item 2 of one byte gives the skip count from its byte alone.
    plan.systemItems = {{"start_of_record", "VT_UI1", "", {}}, {"status", "VT_UI1", "", {}},
                        {"overtime_count", "VT_UI1", "", {}}, {"", "VT_UI1", "", {}}};
    MirvexSegment segment;
    segment.records = {{0x00, {200, 255}, 0xFA}, {0x00, {0, 1}, 0xFA}};
    plan.segments = {segment};
    const OpenResult open = OpenOk(plan);
    EXPECT_EQ(open.items, (std::vector<std::string>{"segment", "video_field_#", "time", "total_secs",
                                                    "pupil_recogn", "CR_recogn", "hdtrk_enabled",
                                                    "overtime_count", ""}));
    EXPECT_EQ(ReadOne(), (Record{"I4 1", "I4 201", "BSTR  0:00:03.333", "R8 3.3333333333333335", "BOOL false",
                                 "BOOL false", "BOOL false", "UI1 200", "UI1 255"}));
    EXPECT_EQ(ReadOne(), (Record{"I4 1", "I4 202", "BSTR  0:00:03.350", "R8 3.35", "BOOL false", "BOOL false",
                                 "BOOL false", "UI1 0", "UI1 1"}));
}

// The skip count is item 2 read as an unsigned 16-bit number from its first two bytes.
TEST_F(MirvexTest, SkipCountComesFromTheFirstTwoBytesOfItem2)
{
    const struct {
        std::string type;
        double stored;
        const char* field;
    } cases[] = {
        {"VT_I4", 65536 + 3, "I4 4"},     {"VT_UI2", 65535, "I4 65536"}, {"VT_I2", -1, "I4 65536"},
        {"VT_R4", 1.0, "I4 1"},           {"VT_I1", -1, "I4 256"},       {"VT_UI4", 0x12340005, "I4 6"},
    };
    for (const auto& c : cases) {
        MirvexPlan plan;
        plan.lineEnd = "\n";
        plan.systemItems = {{"start_of_record", "VT_UI1", "", {}}, {"status", "VT_UI1", "", {}},
                            {"overtime_count", c.type, "", {}}};
        MirvexSegment segment;
        segment.records = {{0x00, {c.stored}, 0xFA}};
        plan.segments = {segment};
        OpenOk(plan);
        EXPECT_EQ(ReadOne()[1], c.field) << c.type;
    }
}

TEST_F(MirvexTest, TimeFormatChangesTheRecordsNotTheNames)
{
    const OpenResult open = OpenOk(MonocularRecording());
    client->SetTimeFormat(VARIANT_TRUE);
    Record expected = kMonocularRecords[0];
    expected.erase(expected.begin() + 2, expected.begin() + 4);
    expected.insert(expected.begin() + 2, "R8 0");
    EXPECT_EQ(ReadOne(), expected);
    client->SetTimeFormat(VARIANT_FALSE);
    EXPECT_EQ(ReadOne(), kMonocularRecords[1]);
    EXPECT_EQ(open.itemCount, 18);
}

TEST_F(MirvexTest, ExactUpdateRateMovesOnlyTheFieldPartOfTimes)
{
    OpenOk(MonocularRecording());
    ASSERT_EQ(client->SetExactUpdateRate(59.94), S_OK);
    ASSERT_EQ(client->FindRecord(2, 2), S_OK);
    Record expected = kMonocularRecords[5];
    expected[2] = "BSTR  0:00:10.017";
    expected[3] = "R8 10.016683350016683";
    EXPECT_EQ(ReadOne(), expected);
    EXPECT_EQ(client.Segment(2).startTime, 10.0);
    EXPECT_EQ(client.Header().update_rate, 60);

    client->SetTimeFormat(VARIANT_TRUE);
    ASSERT_EQ(client->FindRecord(2, 5), S_OK);
    EXPECT_EQ(ReadOne()[2], "R8 0.06673340006673341");
}

TEST_F(MirvexTest, UpdateRateZeroKeepsTimesDefined)
{
    MirvexPlan plan = MonocularRecording();
    plan.updateRate = "0";
    OpenOk(plan);
    // The time text of a time that is not finite is all zeros.
    Record first = ReadOne();
    Record second = ReadOne();
    EXPECT_EQ(Record(first.begin(), first.begin() + 4), (Record{"I4 1", "I4 1", "BSTR  0:00:00.000", "R8 nan"}));
    EXPECT_EQ(Record(second.begin(), second.begin() + 4), (Record{"I4 1", "I4 2", "BSTR  0:00:00.000", "R8 inf"}));
    const SegmentInfo segment = client.Segment(1);
    EXPECT_EQ(segment.hr, S_OK);
    EXPECT_TRUE(std::isinf(segment.startTime));

    OpenOk(MonocularRecording());
    ASSERT_EQ(client->SetExactUpdateRate(0.0), S_OK);
    LONG field = -1;
    EXPECT_EQ(Failure(client->FindRecordByTime(1, 5000, &field)), "Requested video field is out of bounds");
    EXPECT_EQ(field, 0);
    client->SetTimeFormat(VARIANT_TRUE);
    EXPECT_EQ(ReadOne()[2], "R8 nan");
    EXPECT_EQ(ReadOne()[2], "R8 inf");
}

TEST_F(MirvexTest, QueriesCheckTheirNumbers)
{
    OpenOk(MonocularRecording());
    for (LONG segment : {0, 3, -1}) {
        EXPECT_EQ(Failure(client.Segment(segment).hr), "Segment number is out of bounds") << segment;
    }
    LONG a, b, c, d;
    for (LONG overtime : {0, 2, INT_MIN}) {
        EXPECT_EQ(Failure(client->GetOvertimeInfo(overtime, &a, &b, &c, &d)), "Overtime number is out of bounds");
    }
    OpenOk(BinocularRecording());
    EXPECT_EQ(Failure(client->GetOvertimeInfo(1, &a, &b, &c, &d)), "Overtime number is out of bounds");
    // A successful call leaves an earlier message in place.
    ASSERT_EQ(client->FindRecord(1, 9), E_FAIL);
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    EXPECT_EQ(client.TakeLastError(), "Requested video field is out of bounds");
}

}  // namespace
