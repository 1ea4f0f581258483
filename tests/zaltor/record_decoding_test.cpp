// The bit-packed records through the public interface: 10-bit values across byte ends, the
// bit offset carried from one segment into the next, the WORD and LONGWRD rules, tenth units,
// eye-head scaling, carried external data, skip counts and times, records cut off by the end
// of the file, and the decoder's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_client.h"
#include "zaltor_test_support.h"

namespace {

// "name=value" for each wanted item of a record, in the order asked for.
std::string Pick(const std::vector<std::string>& names, const std::vector<std::string>& values,
                 const std::vector<std::string>& wanted)
{
    std::string out;
    for (const std::string& name : wanted) {
        // Stays in the result when the record has no such item, so a wrong item name shows up in
        // the comparison instead of vanishing.
        std::string value = "<missing>";
        // Both sizes are checked because a failed read may deliver fewer values than the file has
        // items. If a name occurred twice, the last one would win.
        for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
            if (names[i] == name) value = values[i];
        }
        if (!out.empty()) out += " ";
        out += name + "=" + value;
    }
    return out;
}

// Fixture for tests that write a file, read it back through the public interface and compare the
// records as text. It sets the old time format for the whole test; a test that needs the new one
// puts its own scope on top.
class ZaltorRecordTest : public ::testing::Test {
protected:
    // Opens the file and reads every record of the segment, each as its picked values.
    std::vector<std::string> ReadPicked(const ZaltorFile& file, const std::string& name, LONG segment,
                                        const std::vector<std::string>& wanted)
    {
        const std::string path = WriteZaltor(m_dir, name, file);
        KivClient client;
        const OpenResult open = client.Open(path);
        // EXPECT rather than ASSERT, because the ASSERT macros cannot be used in a function that
        // returns a value. The next line leaves the function by hand when the open failed.
        EXPECT_EQ(open.hr, S_OK) << name;
        if (FAILED(open.hr)) return {};
        const SegmentInfo info = client.Segment(segment);
        EXPECT_EQ(info.hr, S_OK);
        // Places the reader on the segment's first record. From there each Read moves on by one,
        // so the loop below must run exactly as often as the segment has records or it would leave
        // the segment.
        EXPECT_EQ(client->FindRecord(segment, 1), S_OK);
        std::vector<std::string> records;
        for (LONG i = 0; i < info.numberDataRecords; ++i) {
            const ReadResult read = client.Read();
            EXPECT_EQ(read.hr, S_OK);
            records.push_back(Pick(open.items, read.values, wanted));
        }
        return records;
    }

    TempDir m_dir;
    MessageBoxCapture m_boxes;
    TimeFormatScope m_oldTimeFormat{false};
};

// A record is 8 flag bits and three 10-bit values, 38 bits in all, so the second record starts at
// bit 38, two bits before the end of a byte. The values are chosen to show a shift by one bit:
// 1023 is all ones, 513 has just its first and last bit set, and 1 and 512 have a single bit at
// either end.
TEST_F(ZaltorRecordTest, TenBitValuesRunAcrossByteEnds)
{
    ZaltorFile file;
    file.version = "V1.2";
    file.items = Items({"HORZ_EYE_POS EVMWORD", "VERT_EYE_POS EVMWORD", "PUPIL_DIAMETER EVMWORD"});
    file.segments = {SegmentOf(0, 3,
                               {Rec().Set("HORZ_EYE_POS", 1023).Set("VERT_EYE_POS", 513).Set("PUPIL_DIAMETER", 7),
                                Rec().Set("HORZ_EYE_POS", 600).Set("VERT_EYE_POS", 1).Set("PUPIL_DIAMETER", 1022),
                                Rec().Set("HORZ_EYE_POS", 0).Set("VERT_EYE_POS", 1023).Set("PUPIL_DIAMETER", 512)})};
    EXPECT_EQ(ReadPicked(file, "ten.eyd", 1, {"horz_gaze_coord", "vert_gaze_coord", "pupil_diam"}),
              (std::vector<std::string>{
                  "horz_gaze_coord=R4 1023 vert_gaze_coord=R4 513 pupil_diam=UI2 7",
                  "horz_gaze_coord=R4 600 vert_gaze_coord=R4 1 pupil_diam=UI2 1022",
                  "horz_gaze_coord=R4 0 vert_gaze_coord=R4 1023 pupil_diam=UI2 512",
              }));
}

// The directory gives a segment's start in whole bytes, but records are packed without padding
// between segments. The two missing bits can only come from the segment before, which is why
// segment 2 cannot be decoded on its own.
TEST_F(ZaltorRecordTest, BitOffsetCarriesIntoTheNextSegment)
{
    ZaltorFile file;
    file.version = "V1.2";
    file.items = Items({"HORZ_EYE_POS EVMWORD"});
    // 18 bits: the second segment starts two bits into the region's third byte.
    file.segments = {SegmentOf(100, 101, {Rec().Set("HORZ_EYE_POS", 1000)}),
                     SegmentOf(200, 202, {Rec().Set("HORZ_EYE_POS", 513), Rec().Set("HORZ_EYE_POS", 257)})};
    const ZaltorBuild build = BuildZaltorFile(file);
    // One record takes 8 + 10 = 18 bits, which is two bytes and two bits, so the second segment is
    // entered at 2048 + 2 = 2050. Other offsets would mean the file no longer tests the carry.
    ASSERT_EQ(build.segmentOffsets, (std::vector<int32_t>{2048, 2050}));
    EXPECT_EQ(ReadPicked(file, "carry.eyd", 1, {"segment", "horz_gaze_coord"}),
              (std::vector<std::string>{"segment=I4 1 horz_gaze_coord=R4 1000"}));
    // The field number starts again at 1 in each segment, although this one begins at field 200.
    EXPECT_EQ(ReadPicked(file, "carry.eyd", 2, {"segment", "video_field_#", "horz_gaze_coord"}),
              (std::vector<std::string>{"segment=I4 2 video_field_#=I4 1 horz_gaze_coord=R4 513",
                                        "segment=I4 2 video_field_#=I4 2 horz_gaze_coord=R4 257"}));
}

// Each case is a file with one record, so a wrong width or scale in one item cannot be hidden by
// the records around it. The expected text includes the variant type, because the same stored
// number can be delivered as different types.
TEST_F(ZaltorRecordTest, ValuesFollowTheirTypeAndScaling)
{
    struct Case {
        const char* name;  // file name, which also tells eye-only from eye-head data
        const char* version;
        // Separate from the file extension. scene.ehd has the eye-head item names but system ETS,
        // and its gaze length stays 77; eyehead.ehd has system EYEHEAD, and there 400 becomes 400
        // / 200 = 2.
        const char* system;
        std::vector<std::string> items;
        ZaltorRecord record;
        std::vector<std::string> wanted;
        const char* expected;
    };
    // WORD and LONGWRD are signed, BYTE and EVMWORD are not: 0xFFFF in a WORD reads -1, 255 in a
    // BYTE stays 255. Left positions keep all 32 bits of a LONGWRD, so 70000 in tenths is 7000.
    // Right positions, pupils and head positions keep the low 16: 70000 - 65536 = 4464, or 446.4
    // in tenths. A pupil of zero or less reads 0 and not recognised. Vergence and distances are
    // the bits of a float. L_ELOC_X and R_ELOC_Z are divided by 200 (300 is 1.5), L_GAZE_Y and
    // R_GAZE_X by 1000 (-250 is -0.25).
    const Case cases[] = {
        {"word.eyd", "V1.2BC", "ETS", {"R_HORZ_EYE_POS WORD"}, Rec().Set("R_HORZ_EYE_POS", 0xFFFF),
         {"right_horz_gaze_coord"}, "right_horz_gaze_coord=R4 -1"},
        {"word_tenths.eyd", "V1.31BC", "ETS", {"R_HORZ_EYE_POS WORD"}, Rec().Set("R_HORZ_EYE_POS", 0xFFFF),
         {"right_horz_gaze_coord"}, "right_horz_gaze_coord=R4 -0.1"},
        {"long_tenths.eyd", "V1.31", "ETS", {"HORZ_EYE_POS LONGWRD", "VERT_EYE_POS WORD"},
         Rec().Set("HORZ_EYE_POS", 70000).Set("VERT_EYE_POS", -25), {"horz_gaze_coord", "vert_gaze_coord"},
         "horz_gaze_coord=R4 7000 vert_gaze_coord=R4 -2.5"},
        {"right_long.eyd", "V1.31BC", "ETS", {"R_HORZ_EYE_POS LONGWRD", "R_VERT_EYE_POS LONGWRD"},
         Rec().Set("R_HORZ_EYE_POS", 70000).Set("R_VERT_EYE_POS", -70000),
         {"right_horz_gaze_coord", "right_vert_gaze_coord"},
         "right_horz_gaze_coord=R4 446.4 right_vert_gaze_coord=R4 -446.4"},
        {"right_evm.eyd", "V1.31BC", "ETS", {"R_HORZ_EYE_POS EVMWORD", "R_VERT_EYE_POS BYTE"},
         Rec().Set("R_HORZ_EYE_POS", 1023).Set("R_VERT_EYE_POS", 255),
         {"right_horz_gaze_coord", "right_vert_gaze_coord"},
         "right_horz_gaze_coord=R4 102.3 right_vert_gaze_coord=R4 25.5"},
        {"signed.eyd", "V1.2", "ETS", {"HORZ_EYE_POS WORD", "VERT_EYE_POS LONGWRD"},
         Rec().Set("HORZ_EYE_POS", -300).Set("VERT_EYE_POS", -70000), {"horz_gaze_coord", "vert_gaze_coord"},
         "horz_gaze_coord=R4 -300 vert_gaze_coord=R4 -70000"},
        {"pupil_long.eyd", "V1.2", "ETS", {"PUPIL_DIAMETER LONGWRD"}, Rec().Set("PUPIL_DIAMETER", 70000),
         {"pupil_recogn", "CR_recogn", "pupil_diam"}, "pupil_recogn=BOOL true CR_recogn=BOOL true pupil_diam=UI2 4464"},
        {"pupil_negative.eyd", "V1.2", "ETS", {"PUPIL_DIAMETER WORD"}, Rec().Set("PUPIL_DIAMETER", -5),
         {"pupil_recogn", "pupil_diam"}, "pupil_recogn=BOOL false pupil_diam=UI2 0"},
        {"pupil_zero.eyd", "V1.2", "ETS", {"PUPIL_DIAMETER WORD"}, Rec().Set("PUPIL_DIAMETER", 0),
         {"pupil_recogn", "pupil_diam"}, "pupil_recogn=BOOL false pupil_diam=UI2 0"},
        {"right_pupil.eyd", "V1.2BC", "ETS", {"PUPIL_DIAMETER WORD", "R_PUPIL_DIAM WORD"},
         Rec().Set("PUPIL_DIAMETER", 31).Set("R_PUPIL_DIAM", -5),
         {"left_pupil_recogn", "right_pupil_recogn", "left_CR_recogn", "right_CR_recogn", "left_pupil_diam",
          "right_pupil_diam"},
         "left_pupil_recogn=BOOL true right_pupil_recogn=BOOL false left_CR_recogn=BOOL true "
         "right_CR_recogn=BOOL false left_pupil_diam=UI2 31 right_pupil_diam=UI2 0"},
        {"mark.eyd", "V1.2", "ETS", {"MARK_FLAGS BYTE"}, Rec().Mark(200), {"mark_value"}, "mark_value=I1 -56"},
        {"mark_absent.eyd", "V1.2", "ETS", {"MARK_FLAGS BYTE"}, Rec(), {"mark_value"}, "mark_value=I1 0"},
        {"scene.ehd", "V1.2", "ETS", {"SCENE_NUM BYTE", "POG_MAGN WORD"},
         Rec().Set("SCENE_NUM", 200).Set("POG_MAGN", 77), {"EH_scene_number", "EH_gaze_length"},
         "EH_scene_number=I1 -56 EH_gaze_length=R4 77"},
        {"head.eyd", "V1.2", "ETS", {"MHT_X_POSITION LONGWRD", "MHT_Y_POSITION WORD", "MHT_ROLL BYTE"},
         Rec().Set("MHT_X_POSITION", 70000).Set("MHT_Y_POSITION", -2).Set("MHT_ROLL", 200), {"MHT-X", "MHT-Y", "Roll"},
         "MHT-X=I2 4464 MHT-Y=I2 -2 Roll=I2 200"},
        {"vergence.eyd", "V1.2BC", "ETS", {"VERGENCE_ANGLE LONGWRD", "DISTANCE_X LONGWRD", "DISTANCE_ZR LONGWRD"},
         Rec().Set("VERGENCE_ANGLE", ZaltorFloatBits(1.5f)).Set("DISTANCE_X", ZaltorFloatBits(-0.25f))
             .Set("DISTANCE_ZR", ZaltorFloatBits(612.125f)),
         {"Vergence", "Dist-X", "Dist-ZR"}, "Vergence=R4 1.5 Dist-X=R4 -0.25 Dist-ZR=R4 612.125"},
        {"geometry.eyd", "V1.31", "ETS", {"L_ELOC_X WORD", "L_GAZE_Y WORD", "R_ELOC_Z WORD", "R_GAZE_X WORD"},
         Rec().Set("L_ELOC_X", 300).Set("L_GAZE_Y", -250).Set("R_ELOC_Z", -1).Set("R_GAZE_X", 1000),
         {"L_ELOC_X", "L_GAZE_Y", "R_ELOC_Z", "R_GAZE_X"},
         "L_ELOC_X=R4 1.5 L_GAZE_Y=R4 -0.25 R_ELOC_Z=R4 -0.005 R_GAZE_X=R4 1"},
        {"to_head.eyd", "V1.31", "ETS", {"HEYE_POS_WRT_HD WORD", "VEYE_POS_WRT_HD WORD"},
         Rec().Set("HEYE_POS_WRT_HD", 123).Set("VEYE_POS_WRT_HD", -7), {"H-eye-pos", "V-eye-pos"},
         "H-eye-pos=R4 12.3 V-eye-pos=R4 -0.7"},
        {"to_head_whole.eyd", "V1.3", "ETS", {"HEYE_POS_WRT_HD WORD"}, Rec().Set("HEYE_POS_WRT_HD", 123),
         {"H-eye-pos"}, "H-eye-pos=R4 123"},
        // Eye-head system: left positions and the gaze length in 200ths, right values unscaled.
        {"eyehead.ehd", "V1.31BC", "EYEHEAD",
         {"HORZ_EYE_POS WORD", "VERT_EYE_POS WORD", "POG_MAGN WORD", "R_HORZ_EYE_POS WORD", "RT_POG_MAGN WORD",
          "HEYE_POS_WRT_HD WORD"},
         Rec().Set("HORZ_EYE_POS", 1000).Set("VERT_EYE_POS", 50).Set("POG_MAGN", 400).Set("R_HORZ_EYE_POS", 1000)
             .Set("RT_POG_MAGN", 400).Set("HEYE_POS_WRT_HD", 123),
         {"left_EH_horz_gaze_coord", "left_EH_vert_gaze_coord", "left_EH_gaze_length", "right_EH_horz_gaze_coord",
          "right_EH_gaze_length", "H-eye-pos"},
         "left_EH_horz_gaze_coord=R4 5 left_EH_vert_gaze_coord=R4 0.25 left_EH_gaze_length=R4 2 "
         "right_EH_horz_gaze_coord=R4 1000 right_EH_gaze_length=R4 400 H-eye-pos=R4 12.3"},
        // Flags bit 6 and bits 1 and 0 carry nothing.
        {"spare_flags.eyd", "V1.2", "ETS", {"HORZ_EYE_POS WORD"}, Rec().Flags(0x43).Set("HORZ_EYE_POS", 5),
         {"horz_gaze_coord"}, "horz_gaze_coord=R4 5"},
        // Flags that announce undeclared items read -1 and take no bits.
        {"undeclared.eyd", "V1.2", "ETS", {"HORZ_EYE_POS WORD"}, Rec().Xdat(9).Mark(9).Set("HORZ_EYE_POS", 321),
         {"XDAT", "mark_value", "horz_gaze_coord"}, "XDAT=UI2 65535 mark_value=I1 -1 horz_gaze_coord=R4 321"},
    };
    for (const Case& c : cases) {
        ZaltorFile file;
        file.version = c.version;
        file.system = c.system;
        file.items = Items(c.items);
        ZaltorRecord record = c.record;
        // The only record has to be both the start and the end of its segment. SegmentOf sees to
        // that; a plain ZaltorSegment with an unmarked record is refused by the decoder.
        file.segments = {SegmentOf(0, 1, {record})};
        // The case name becomes the file name, so its extension takes part in the test and must
        // not be changed freely.
        EXPECT_EQ(ReadPicked(file, c.name, 1, c.wanted), std::vector<std::string>{c.expected}) << c.name;
    }
}

// A record lies one field after the one before it, plus its own skip count. The first is at field
// 600 + 2, or 602 / 60 = 10.033 s, the second at 603 (10.05 s) and the third at 603 + 1 + 5 = 609
// (10.15 s). The skip count itself comes out as overtime_count.
TEST_F(ZaltorRecordTest, SkipCountsMoveTheRecordTimes)
{
    ZaltorFile file;
    file.version = "V1.2";
    file.items = Items({"HORZ_EYE_POS WORD"});
    // At 60 Hz the segment starts at 10 s; its first record is two fields later.
    file.segments = {SegmentOf(600, 700, {Rec().Skip(2), Rec(), Rec().Skip(5)})};
    EXPECT_EQ(ReadPicked(file, "skip.eyd", 1, {"time", "total_secs", "overtime_count"}),
              (std::vector<std::string>{
                  "time=BSTR  0:00:10.033 total_secs=R8 10.033333333333333 overtime_count=UI2 2",
                  "time=BSTR  0:00:10.050 total_secs=R8 10.05 overtime_count=UI2 0",
                  "time=BSTR  0:00:10.150 total_secs=R8 10.15 overtime_count=UI2 5",
              }));
    // The new time format counts records, not fields.
    TimeFormatScope newTimeFormat(true);
    // The records are 0, 1 and 2 sixtieths of a second in, although the same file has skip counts
    // of 2 and 5. The scope above has to stand before this call, which opens the file anew.
    EXPECT_EQ(ReadPicked(file, "skip.eyd", 1, {"time_secs"}),
              (std::vector<std::string>{"time_secs=R8 0", "time_secs=R8 0.016666666666666666",
                                        "time_secs=R8 0.03333333333333333"}));
}

// A record stores external data only when its flags announce it. The others repeat the last value
// seen, and before the first one both eyes read 0. The horizontal position is set in each record
// to show that the values after the external data are still found at the right bit.
TEST_F(ZaltorRecordTest, ExternalDataIsCarriedUntilTheNextValue)
{
    ZaltorFile file;
    file.version = "V1.2BC";
    file.items = Items({"EXTERNAL_DATA WORD", "R_EXT_DATA WORD", "HORZ_EYE_POS WORD"});
    file.segments = {SegmentOf(0, 4,
                               {Rec().Set("HORZ_EYE_POS", 1), Rec().Xdat(5, 6).Set("HORZ_EYE_POS", 2),
                                Rec().Set("HORZ_EYE_POS", 3), Rec().Xdat(70000, -1).Set("HORZ_EYE_POS", 4),
                                Rec().Set("HORZ_EYE_POS", 5)})};
    EXPECT_EQ(ReadPicked(file, "xdat.eyd", 1, {"left_XDAT", "right_XDAT", "left_horz_gaze_coord"}),
              (std::vector<std::string>{
                  "left_XDAT=UI2 0 right_XDAT=UI2 0 left_horz_gaze_coord=R4 1",
                  "left_XDAT=UI2 5 right_XDAT=UI2 6 left_horz_gaze_coord=R4 2",
                  "left_XDAT=UI2 5 right_XDAT=UI2 6 left_horz_gaze_coord=R4 3",
                  // 70000 does not fit a WORD: its low 16 bits arrive, as -1 does.
                  "left_XDAT=UI2 4464 right_XDAT=UI2 65535 left_horz_gaze_coord=R4 4",
                  "left_XDAT=UI2 4464 right_XDAT=UI2 65535 left_horz_gaze_coord=R4 5",
              }));
}

// Missing bytes at the end of the file count as zeros and do not make the record disappear.
TEST_F(ZaltorRecordTest, RecordCutOffByTheEndOfTheFileReadsZeros)
{
    ZaltorFile file;
    file.version = "V1.2";
    file.items = Items({"HORZ_EYE_POS WORD", "VERT_EYE_POS WORD"});
    // One start record and no end record: the segment runs to the end of the file.
    file.segments = {ZaltorSegment{0, 1, {Rec().Start().Set("HORZ_EYE_POS", 0x1234).Set("VERT_EYE_POS", 0x5678)}}};
    std::vector<uint8_t> bytes = BuildZaltorFile(file).bytes;
    // 2048 bytes up to the data, one flag byte and two WORDs of two bytes: 2048 + 1 + 4 = 2053.
    // The check makes sure that the byte removed next belongs to the last value.
    ASSERT_EQ(bytes.size(), 2053u);
    bytes.pop_back();  // the low byte of the vertical position
    KivClient client;
    const OpenResult open = client.Open(m_dir.Write("cut.eyd", bytes));
    ASSERT_EQ(open.hr, S_OK);
    // The segment still counts its one record, although the last byte is gone.
    EXPECT_EQ(client.Segment(1).numberDataRecords, 1);
    ASSERT_EQ(client->FindRecord(1, 1), S_OK);
    const ReadResult read = client.Read();
    // The first value is whole: 0x1234 = 4660. Words are stored high byte first, so of 0x5678 the
    // 0x56 is left and the value reads 0x5600 = 22016.
    EXPECT_EQ(Pick(open.items, read.values, {"horz_gaze_coord", "vert_gaze_coord"}),
              "horz_gaze_coord=R4 4660 vert_gaze_coord=R4 22016");
}

// The result of decoding the first block of segment 1 (or, given, a later segment).
int32_t FirstBlockResult(const std::string& path, int32_t segmentNumber = 1)
{
    DataFile data;
    // A file that cannot be opened or parsed gives 1, which none of the cases expects, so a broken
    // set-up is not mistaken for a decoder refusal.
    if (!data.Open(Utf16(path).c_str())) return 1;
    CEyedatFile eyedat;
    eyedat.m_sourceFile = &data;
    if (eyedat.ParseHeader() != 0) return 1;
    int32_t result = 0;
    // The segments are decoded in order from the first, because the bit offset at which one ends
    // is where the next one starts. The loop stops at the first refusal, so the result belongs to
    // the earliest segment that fails.
    for (int32_t number = 1; number <= segmentNumber && result == 0; ++number) {
        CEyedatSegment segment;
        // The segment reaches the file and its item table through this pointer, which has to be
        // set before LoadBlock. The segment object itself is gone after each turn, so what the
        // next one needs cannot be kept in it.
        segment.m_owner = &eyedat;
        segment.m_number = number;
        result = segment.LoadBlock(0);
    }
    return result;
}

// The start and end flags must agree with the directory's segments. -12 is the answer to a start
// flag inside a segment that has already started, -13 to a segment whose first record has no start
// flag.
TEST_F(ZaltorRecordTest, DecoderRefusesRecordsOutOfStep)
{
    struct Case {
        const char* name;
        std::vector<ZaltorSegment> segments;
        // The last segment to decode. For second_no_start it is 2: segment 1 is well formed and
        // gives 0, so the -13 can only come from the second one.
        int32_t lastSegment;
        int32_t result;
    };
    const Case cases[] = {
        {"two_starts", {ZaltorSegment{0, 2, {Rec().Start(), Rec().Start().End()}}}, 1, -12},
        {"no_start", {ZaltorSegment{0, 2, {Rec(), Rec().End()}}}, 1, -13},
        // A segment without an end record runs into the next one's start record.
        {"no_end", {ZaltorSegment{0, 2, {Rec().Start()}}, SegmentOf(5, 6, {Rec()})}, 1, -12},
        {"second_no_start", {SegmentOf(0, 2, {Rec()}), ZaltorSegment{5, 6, {Rec().End()}}}, 2, -13},
    };
    for (const Case& c : cases) {
        ZaltorFile file;
        file.version = "V1.2";
        file.items = Items({"HORZ_EYE_POS WORD"});
        file.segments = c.segments;
        const std::string path = WriteZaltor(m_dir, std::string(c.name) + ".eyd", file);
        // The direct call shows which rule was broken. The public open below reports both rules as
        // the same E_FAIL, and unlike a refused header it shows no message box.
        EXPECT_EQ(FirstBlockResult(path, c.lastSegment), c.result) << c.name;
        KivClient client;
        // The open fails even when the fault lies in the second segment, so it does not stop at
        // checking the first.
        EXPECT_EQ(client.Open(path).hr, E_FAIL) << c.name;
        EXPECT_TRUE(m_boxes.Take().empty()) << c.name;
    }
}

}  // namespace
