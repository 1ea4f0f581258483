// The EYEDAT header on CEyedatFile directly: the version token's properties and both layouts
// (the wide layout cannot be reached through the file object, whose detection needs
// "EYEDAT V1."), the header text rules, the item table and the file length limit.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kiv_client.h"
#include "zaltor_test_support.h"

namespace {

// Builds small EYEDAT files with ZaltorFile, reads them back and compares the reader's members
// with literal text. Most tests go through LoadEyedat, where a refusal shows in the opened flag
// and in a captured message box. Two tests attach a DataFile to a CEyedatFile and call ParseHeader
// themselves, because they check its return code. The table tests lay text over one header field
// at a fixed offset, filled up with spaces so that nothing of the field's built text stays behind
// it.
std::string Padded(const std::string& text, size_t width)
{
    std::string out = text;
    // Text as long as the width or longer comes back whole, not cut, so a caller must give a width
    // that covers its text or the overwrite runs into the next field.
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

// A file with one segment of one record.
ZaltorFile OneRecordFile(const std::string& version = "V1.3")
{
    ZaltorFile file;
    file.version = version;
    // These two items have codes 0 and 2, which is why the summary of this file lists 0:16 and
    // 2:16.
    file.items = Items({"HORZ_EYE_POS WORD", "PUPIL_DIAMETER WORD"});
    file.segments = {SegmentOf(600, 660, {Rec().Set("HORZ_EYE_POS", 1234).Set("PUPIL_DIAMETER", 40)})};
    return file;
}

// Puts the header members on one line, so that one comparison covers them all and a failure prints
// the whole header. The three flags are written without separators, in the order binocular, start
// annotation, tenth units: 010 means start annotation alone.
std::string HeaderSummary(const CEyedatFile& f)
{
    std::ostringstream out;
    out << "version=" << f.m_version << " date=" << f.m_dateMonth << " " << f.m_dateDay << " " << f.m_dateYear
        << " time=" << f.m_timeHour << ":" << f.m_timeMinute << ":" << f.m_timeSecond << "." << f.m_timeFraction
        << " system=" << f.m_systemName << "/" << f.m_systemCode << " rate=" << f.m_updateRateHz
        << " users=" << f.m_userSegmentCount << " fc=" << f.m_startAnnotation << " flags=" << f.m_isBinocular
        << f.m_hasStartAnnotation << f.m_tenthUnits << " items=";
    for (size_t code = 0; code < kItemCodePlaces; ++code) {
        // The cast makes the width print as a number; a stream would write a char-sized type as a
        // character.
        if (f.m_itemPresent[code]) out << code << ":" << static_cast<int>(f.m_itemWidth[code]) << " ";
    }
    out << "description=" << f.m_description;
    return out.str();
}

class EyedatHeaderTest : public ::testing::Test {
protected:
    // The table tests reuse the default name on each pass. They keep the result in a variable of
    // the loop body, so the previous reader is destroyed before the file is written again.
    std::unique_ptr<LoadedEyedat> Load(const ZaltorFile& file, const std::string& name = "header.eyd")
    {
        return LoadEyedat(WriteZaltor(m_dir, name, file));
    }
    // For bytes changed after the build, such as a shortened file, which ZaltorFile does not
    // describe.
    std::unique_ptr<LoadedEyedat> LoadBytes(const std::vector<uint8_t>& bytes)
    {
        return LoadEyedat(m_dir.Write("header.eyd", bytes));
    }

    TempDir m_dir;
    MessageBoxCapture m_boxes;
};

TEST_F(EyedatHeaderTest, TypicalHeaderFillsEveryMember)
{
    ZaltorFile file = OneRecordFile();
    // 500 and 3 differ from the 0 and 1 that an unchanged file gives, so the summary shows that
    // both were read from the header.
    file.startAnnotation = 500;
    file.userSegments = 3;
    auto loaded = Load(file);
    ASSERT_TRUE(loaded->opened);
    EXPECT_EQ(HeaderSummary(*loaded->eyedat),
              "version=V1.3 date=MAR 14 2003 time=9:5:30.25 system=ETS/50 rate=60 users=3 fc=500 flags=010 "
              "items=0:16 2:16 description=Model Zaltor data file");
    // The directory holds one segment although the header states three user segments: the two
    // counts are independent.
    EXPECT_EQ(loaded->eyedat->m_segmentCount, 1);
    EXPECT_TRUE(m_boxes.Messages().empty());
}

TEST_F(EyedatHeaderTest, VersionTokenChoosesPropertiesAndLayout)
{
    struct Case {
        const char* version;
        bool wide;
        const char* flags;  // binocular, start annotation, tenth units
    };
    // Each token with BC is binocular, even XBC. The wide rows all have BC: V2.1 without it keeps
    // the narrow layout and gets no tenth units, while V2.1BC gets both. Dropping the V from
    // V1.31BC leaves the binocular flag but loses the other two.
    const Case cases[] = {
        {"V1.3", false, "010"},   {"V1.31", false, "011"},  {"V1.31BC", false, "111"}, {"V1.2", false, "000"},
        {"V1.2BC", false, "100"}, {"V2.1BC", true, "101"},  {"V2.0BC", true, "100"},   {"V2.1", false, "000"},
        {"V12.1BC", true, "101"}, {"V1.13", false, "000"},  {"1.31BC", false, "100"},  {"XBC", false, "100"},
        {"V21.3BC", true, "110"},
    };
    for (const Case& c : cases) {
        ZaltorFile file = OneRecordFile(c.version);
        // The builder is told the layout while the reader derives it from the version, so a wrong
        // derivation shows up in the counts below.
        file.wideLayout = c.wide;
        file.userSegments = 7;
        // Set for versions without a start annotation too; there the member must stay 0.
        file.startAnnotation = 42;
        auto loaded = Load(file);
        ASSERT_TRUE(loaded->opened) << c.version;
        const CEyedatFile& f = *loaded->eyedat;
        std::ostringstream flags;
        flags << f.m_isBinocular << f.m_hasStartAnnotation << f.m_tenthUnits;
        EXPECT_EQ(flags.str(), c.flags) << c.version;
        // The user segment count and the directory are found only at the layout's offsets.
        EXPECT_EQ(f.m_userSegmentCount, 7) << c.version;
        EXPECT_EQ(f.m_segmentCount, 1) << c.version;
        // "FC:" stays at offset 798 in both layouts and is read only with "1.3" in the version.
        EXPECT_EQ(f.m_startAnnotation, f.m_hasStartAnnotation ? 42 : 0) << c.version;
    }
}

// The value of the item of this name in the first record of the first segment, as the
// segment keeps it; NaN for an item that the file's records do not keep.
float FirstRecordSingle(const CEyedatFile& f, const OLECHAR* name)
{
    const RecordColumns& columns = f.m_columns;
    for (size_t i = 0; i < columns.Items().size(); ++i) {
        // The conversion to a string makes this compare characters; two plain pointers would be
        // compared by address.
        if (std::basic_string<OLECHAR>(columns.Items()[i].name) != name) continue;
        const size_t column = columns.ColumnOfItem(i);
        size_t place = 0;
        const RecordBlock* block = f.m_segmentList.at(0)->BlockOf(0, &place);
        // The column is checked before its width is asked for, and the width before four bytes are
        // copied from it. Each failed check ends in the NaN below.
        if (column == RecordColumns::kNoColumn || block == nullptr || columns.Width(column) != sizeof(float)) break;
        float value = 0.0f;
        // The column is addressed in bytes, so the place is scaled by the size of a float; copying
        // avoids reading a float through a byte pointer.
        std::memcpy(&value, block->Column(column, columns) + place * sizeof value, sizeof value);
        return value;
    }
    // NaN equals nothing, so a missing item fails the comparison, where 0 could pass for a
    // measured value.
    return std::numeric_limits<float>::quiet_NaN();
}

TEST_F(EyedatHeaderTest, WideLayoutHasThirtyItemEntriesInTenths)
{
    ZaltorFile file;
    file.version = "V2.1BC";
    file.wideLayout = true;
    // Twenty fillers put the left eye item at index 20, and eight more put the right one at index
    // 29, the last of the thirty entries.
    for (int i = 0; i < 20; ++i) file.items.push_back({"NULL", "NULL"});
    file.items.push_back({"HORZ_EYE_POS", "WORD"});
    for (int i = 21; i < 29; ++i) file.items.push_back({"NULL", "NULL"});
    file.items.push_back({"R_HORZ_EYE_POS", "WORD"});
    file.segments = {SegmentOf(0, 1, {Rec().Set("HORZ_EYE_POS", 1234).Set("R_HORZ_EYE_POS", -77)})};
    auto loaded = Load(file);
    ASSERT_TRUE(loaded->opened);
    const CEyedatFile& f = *loaded->eyedat;
    EXPECT_EQ(f.m_itemPresent[kHorzEyePos], 1);
    EXPECT_EQ(f.m_itemPresent[kRightHorzEyePos], 1);
    // Must stop the test here, since FirstRecordSingle takes the segment at index 0.
    ASSERT_EQ(f.m_segmentList.size(), 1u);
    // Tenth units divide the stored word by ten: 1234 becomes 123.4 and -77 becomes -7.7.
    EXPECT_FLOAT_EQ(FirstRecordSingle(f, OLESTR("left_horz_gaze_coord")), 123.4f);
    EXPECT_FLOAT_EQ(FirstRecordSingle(f, OLESTR("right_horz_gaze_coord")), -7.7f);
}

TEST_F(EyedatHeaderTest, FileOfLessThan2048BytesIsRefused)
{
    ZaltorFile file = OneRecordFile();
    // Moves the record data to before byte 2048, so that the built file is exactly 2048 bytes
    // long, the shortest that opens.
    file.dataStart = 1000;
    std::vector<uint8_t> bytes = BuildZaltorFile(file).bytes;
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_TRUE(LoadBytes(bytes)->opened);
    EXPECT_TRUE(m_boxes.Take().empty());

    bytes.pop_back();
    EXPECT_FALSE(LoadBytes(bytes)->opened);
    EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{"KIVFileLib2: Error: wrong file format"});
}

TEST_F(EyedatHeaderTest, IdentificationLineFollowsTheFieldRules)
{
    struct Case {
        const char* line;
        const char* expected;  // version, month, day, year, or "refused"
    };
    // Version and month may have nine characters: V1.3ABCDE and SEPTEMBER pass, one more letter is
    // refused. The comma must touch the day, numbers may carry a sign, and EYEDAT must stand in
    // capitals at offset 0, though no space need follow it.
    const Case cases[] = {
        {"EYEDAT V1.3  \r\nMAR 14, 2003", "V1.3 MAR 14 2003"},
        {"EYEDAT\tV1.3\r\n\t\vMAR\f14,\n2003", "V1.3 MAR 14 2003"},
        {"EYEDATV1.3 MAR 14,2003", "V1.3 MAR 14 2003"},
        // A month token run into the day is too long.
        {"EYEDAT V1.3 MAR14,2003", "refused"},
        {"EYEDAT V1.3ABCDE  \r\nSEPTEMBER +14, -3", "V1.3ABCDE SEPTEMBER 14 -3"},
        {"EYEDAT V1.3ABCDEF  \r\nMAR 14, 2003", "refused"},
        {"EYEDAT V1.3  \r\nSEPTEMBERX 14, 2003", "refused"},
        {"EYEDAT V1.3  \r\nMAR 14 , 2003", "refused"},
        // White space runs on past the line: the hour at offset 38 is taken as the year.
        {"EYEDAT V1.3  \r\nMAR 14, ", "V1.3 MAR 14 9"},
        {"EYEDAT V1.3  \r\nMAR 14, X", "refused"},
        {"EYEDAT V1.3  \r\nMAR x14, 2003", "refused"},
        {"eyedat V1.3  \r\nMAR 14, 2003", "refused"},
        {" EYEDAT V1.3  \r\nMAR 14, 2003", "refused"},
    };
    for (const Case& c : cases) {
        ZaltorFile file = OneRecordFile();
        // The 38 bytes reach up to the time field, so the built date cannot complete a shortened
        // line.
        file.overwrites = {{0, Padded(c.line, 38)}};
        auto loaded = Load(file);
        std::string result;
        if (loaded->opened) {
            const CEyedatFile& f = *loaded->eyedat;
            result = std::string(f.m_version) + " " + f.m_dateMonth + " " + std::to_string(f.m_dateDay) + " " +
                     std::to_string(f.m_dateYear);
            EXPECT_TRUE(m_boxes.Take().empty()) << c.line;
        } else {
            result = "refused";
            // Take also empties the capture; otherwise the message of one refused line would be
            // counted again for the next.
            EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{"KIVFileLib2: Error: wrong file format"}) << c.line;
        }
        EXPECT_EQ(result, c.expected) << c.line;
    }
}

TEST_F(EyedatHeaderTest, OtherHeaderFieldsFollowTheFieldRules)
{
    struct Case {
        size_t offset;
        size_t extent;
        const char* text;
        const char* version;
        const char* expected;  // time, system, rate, users, fc
    };
    // A named string, because the table keeps its c_str() pointer, which would dangle if it came
    // from a temporary. Its digit is the 31st byte, at offset 838.
    static const std::string kDigitBeyondWindow = std::string(30, ' ') + "5";
    // A field that stops matching keeps what it has so far: " 1 : 2:3. 4" gives hour 1 and zeros,
    // since the colon must touch the hour. ETS has code 50, EYEHEAD 100, a numeric name its own
    // value and ETS2 0. A ten-character name leaves name, code and rate empty. "FC:1234567" gives
    // 12345, as five digits are taken.
    const Case cases[] = {
        {38, 14, "9:5:30.25", "V1.3", "9:5:30.25 ETS/50 60 1 fc=0"},
        {38, 14, "23:59", "V1.3", "23:59:0.0 ETS/50 60 1 fc=0"},
        {38, 14, " 1 : 2:3. 4", "V1.3", "1:0:0.0 ETS/50 60 1 fc=0"},
        {52, 20, "EYEHEAD\r\n120 Hz", "V1.3", "9:5:30.25 EYEHEAD/100 120 1 fc=0"},
        {52, 20, "504\r\n60 Hz", "V1.3", "9:5:30.25 504/504 60 1 fc=0"},
        {52, 20, "ETS2\r\n60 Hz", "V1.3", "9:5:30.25 ETS2/0 60 1 fc=0"},
        {52, 20, "ETS 50Hz", "V1.3", "9:5:30.25 ETS/50 50 1 fc=0"},
        {52, 20, "ETSXXXXXXX\r\n60 Hz", "V1.3", "9:5:30.25 /0 0 1 fc=0"},
        {52, 20, "ETS\r\nsixty Hz", "V1.3", "9:5:30.25 ETS/50 0 1 fc=0"},
        {52, 20, "\r\n\r\n60 Hz", "V1.3", "9:5:30.25 60/60 0 1 fc=0"},
        {808, 22, "   12 USER SEGMENTS", "V1.3", "9:5:30.25 ETS/50 60 12 fc=0"},
        {808, 22, "12 USERS", "V1.3", "9:5:30.25 ETS/50 60 12 fc=0"},
        // The count is matched within 30 bytes: digits beyond them are not seen.
        {808, 31, kDigitBeyondWindow.c_str(), "V1.3", "9:5:30.25 ETS/50 60 0 fc=0"},
        {798, 8, "FC:42", "V1.3", "9:5:30.25 ETS/50 60 1 fc=42"},
        {798, 8, "FC: -42", "V1.31", "9:5:30.25 ETS/50 60 1 fc=-42"},
        {798, 10, "FC:1234567", "V1.3", "9:5:30.25 ETS/50 60 1 fc=12345"},
        {798, 8, "FC 42", "V1.3", "9:5:30.25 ETS/50 60 1 fc=0"},
        {798, 8, "FC:42", "V1.2", "9:5:30.25 ETS/50 60 1 fc=0"},
    };
    for (const Case& c : cases) {
        ZaltorFile file = OneRecordFile(c.version);
        file.overwrites = {{c.offset, Padded(c.text, c.extent)}};
        auto loaded = Load(file);
        // Unlike the identification line, a malformed field here does not refuse the file.
        ASSERT_TRUE(loaded->opened) << c.text;
        const CEyedatFile& f = *loaded->eyedat;
        std::ostringstream out;
        out << f.m_timeHour << ":" << f.m_timeMinute << ":" << f.m_timeSecond << "." << f.m_timeFraction << " "
            << f.m_systemName << "/" << f.m_systemCode << " " << f.m_updateRateHz << " " << f.m_userSegmentCount
            << " fc=" << f.m_startAnnotation;
        EXPECT_EQ(out.str(), c.expected) << "'" << c.text << "'";
    }
}

TEST_F(EyedatHeaderTest, ItemTableDeclaresCataloguedItemsOfKnownTypes)
{
    struct Case {
        std::vector<std::string> items;
        int32_t parse;
        const char* declared;
    };
    // The types give widths of 8, 10, 16 and 32 bits. A name outside the catalogue is skipped
    // before its type is looked at, so FOO DWORD passes while HORZ_EYE_POS DWORD ends the parse
    // with -15. HORZ_EYE_POS and L_HORZ_EYE_POS share code 0, where the later entry wins: 8
    // replaces 16.
    const Case cases[] = {
        {{"HORZ_EYE_POS BYTE", "VERT_EYE_POS EVMWORD", "PUPIL_DIAMETER WORD", "EXTERNAL_DATA LONGWRD"}, 0,
         "0:8 1:10 2:16 3:32 "},
        {{"HORZ_EYE_POS word"}, -15, ""},
        {{"HORZ_EYE_POS DWORD"}, -15, ""},
        {{"NULL DWORD", "FOO DWORD", "null word", "HORZ_EYE_POS WORD"}, 0, "0:16 "},
        {{"HORZ_EYE_POS WORD", "L_HORZ_EYE_POS BYTE"}, 0, "0:8 "},
        {{"R_EXT_DATA BYTE", "MARK_FLAGS BYTE", "VEYE_POS_WRT_HD LONGWRD"}, 0, "7:8 8:8 37:32 "},
    };
    for (const Case& c : cases) {
        ZaltorFile file;
        file.items = Items(c.items);
        file.segments = {SegmentOf(0, 10, {Rec()})};
        const std::string path = WriteZaltor(m_dir, "items.eyd", file);
        // Declared before the reader, which keeps a pointer to it, and so destroyed after it.
        DataFile data;
        ASSERT_TRUE(data.Open(Utf16(path).c_str()));
        CEyedatFile eyedat;
        eyedat.m_sourceFile = &data;
        EXPECT_EQ(eyedat.ParseHeader(), c.parse) << c.items[0];
        std::string declared;
        for (size_t code = 0; code < kItemCodePlaces; ++code) {
            if (eyedat.m_itemPresent[code]) {
                declared += std::to_string(code) + ":" + std::to_string(eyedat.m_itemWidth[code]) + " ";
            }
        }
        // After a failed parse the item table is left unchecked.
        if (c.parse == 0) {
            EXPECT_EQ(declared, c.declared) << c.items[0];
        }
        EXPECT_TRUE(m_boxes.Take().empty()) << c.items[0];
    }
}

TEST_F(EyedatHeaderTest, DataItemCountDoesNotLimitTheItemTable)
{
    ZaltorFile file = OneRecordFile();
    file.items = Items({"HORZ_EYE_POS WORD", "VERT_EYE_POS WORD", "PUPIL_DIAMETER WORD"});
    // States one item while the table has three; all three must still be declared.
    file.dataItemCount = 1;
    auto loaded = Load(file);
    ASSERT_TRUE(loaded->opened);
    EXPECT_EQ(loaded->eyedat->m_itemPresent[kHorzEyePos] + loaded->eyedat->m_itemPresent[kVertEyePos] +
                  loaded->eyedat->m_itemPresent[kPupilDiameter],
              3);
}

TEST_F(EyedatHeaderTest, SegmentEntryCutOffBeforeItsOffsetFailsTheParse)
{
    // 130 spare entries fill the directory up to offset 2044; a segment marker there leaves
    // three bytes for its data offset.
    ZaltorFile file;
    file.items = Items({"HORZ_EYE_POS WORD"});
    file.directory = std::vector<ZaltorDirectoryEntry>(130, ZaltorDirectoryEntry::Spare());
    file.directoryEnd = uint8_t{0xFF};
    std::vector<uint8_t> bytes = BuildZaltorFile(file).bytes;
    ASSERT_EQ(bytes.size(), 2048u);
    // Confirms that the marker landed four bytes before the end; if the entry size changed, the
    // test would no longer cut an entry.
    ASSERT_EQ(bytes[2044], 0xFF);
    const std::string path = m_dir.Write("cut.eyd", bytes);
    DataFile data;
    ASSERT_TRUE(data.Open(Utf16(path).c_str()));
    CEyedatFile eyedat;
    eyedat.m_sourceFile = &data;
    // A cut directory gives -1, distinct from the -15 of an unknown item type.
    EXPECT_EQ(eyedat.ParseHeader(), -1);
    EXPECT_TRUE(m_boxes.Take().empty());
}

}  // namespace
