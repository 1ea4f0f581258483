// Opening Mirvex files: the header keys and values, the item lists, the totals, the
// directories, and the message of every way an open can fail.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirvex_test_helpers.h"
#include "reader_makers.h"

namespace {

using Lines = std::vector<std::string>;

// Seven names come before the stored values. The recording has 13 items, of which the mark and the
// status are not reported under their own names, so 7 + 11 = 18 names are expected. Positions 2
// and 3 are the two time names that the new time format replaces.
const std::vector<std::string> kMonocularNames = {
    "segment",        "video_field_#",  "time",        "total_secs",    "pupil_recogn", "CR_recogn",
    "hdtrk_enabled",  "overtime_count", "mark_value",  "XDAT",          "pupil_pos_horz",
    "pupil_pos_vert", "pupil_diam",     "horz_gaze_coord", "vert_gaze_coord", "CR_pos_horz", "CR_pos_vert",
    "head_distance"};

// A minimal file: the mark and status bytes and one value, one segment with two records.
MirvexPlan SmallFile()
{
    // Four items of 1 + 1 + 2 + 2 bytes make a record of 6 bytes. Tests rely on overtime_count
    // being the last system item and pupil_diam the last user item when they change a line through
    // back().
    MirvexPlan plan;
    plan.systemItems = {{"start_of_record", "VT_UI1", "", {}}, {"status", "VT_UI1", "", {}},
                        {"overtime_count", "VT_UI2", "", {}}};
    plan.userItems = {{"pupil_diam", "VT_I2", "", {}}};
    MirvexSegment segment;
    // Values begin at item 2, so 0 is the overtime_count and 7 or 8 the pupil_diam.
    segment.records = {{0x30, {0, 7}, 0xFA}, {0x30, {0, 8}, 0xFA}};
    plan.segments = {segment};
    return plan;
}

std::function<void(Lines&)> Remove(const std::string& key)
{
    // The key is captured by value, because the edit runs when the header is built, after Remove
    // has returned and its argument may be gone. A key that is not in the header makes
    // RemoveHeaderLine throw.
    return [key](Lines& lines) { RemoveHeaderLine(lines, key); };
}

TEST_F(MirvexTest, OpensARealisticFileWithItsHeaderAsWritten)
{
    const std::string path = Write(MonocularRecording());
    const OpenResult open = client.Open(path);
    // The message is printed only on failure, where it tells which check refused the file.
    ASSERT_EQ(open.hr, S_OK) << client.TakeLastError();
    EXPECT_EQ(open.segmentCount, 2);
    EXPECT_EQ(open.overtimeCount, 1);
    // 13 items and 5 more names for one eye.
    EXPECT_EQ(open.itemCount, 18);
    EXPECT_EQ(open.items, kMonocularNames);

    // Lines end in CR LF: every text value and the description keep the carriage return.
    const HeaderInfo header = client.Header();
    ASSERT_EQ(header.hr, S_OK);
    EXPECT_EQ(header.eyedat_file_name, path);
    // Numbers end at the first character that is not a digit, so the carriage return shows only in
    // the text values.
    EXPECT_EQ(header.version, 2);
    EXPECT_EQ(header.creation_time, "03/02/2026 10:15:42\r");
    EXPECT_EQ(header.system_type, "5000\r");
    EXPECT_EQ(header.monocular_or_binocular, "Monocular\r");
    EXPECT_EQ(header.eyd_or_ehd, "EYD\r");
    EXPECT_EQ(header.update_rate, 60);
    EXPECT_EQ(header.distance_units, "inches\r");
    EXPECT_EQ(header.angle_units, "degrees\r");
    EXPECT_EQ(header.user_description, "Reading task, subject 7\r");
    EXPECT_EQ(header.number_of_segments, 2);
    EXPECT_EQ(header.number_of_overtimes, 1);
    // A successful open leaves the text emptied by the open in place.
    EXPECT_EQ(client.TakeLastError(), "");
}

TEST_F(MirvexTest, LineFeedLinesGiveValuesWithoutCarriageReturn)
{
    MirvexPlan plan = BinocularRecording();
    plan.lineEnd = "\n";
    const OpenResult open = OpenOk(plan);
    // The 13 items of this recording and 10 more names for two eyes.
    EXPECT_EQ(open.itemCount, 23);
    const HeaderInfo header = client.Header();
    EXPECT_EQ(header.system_type, "5000 binocular");
    EXPECT_EQ(header.monocular_or_binocular, "Binocular");
    EXPECT_EQ(header.eyd_or_ehd, "EHD");
    EXPECT_EQ(header.update_rate, 120);
    EXPECT_EQ(header.user_description, "Binocular calibration check");
    EXPECT_EQ(header.number_of_overtimes, 0);
}

// Reported names: one eye or both, old or new time format.
TEST_F(MirvexTest, ReportsNamesForEyesAndTimeFormat)
{
    // Four names for segment, field and time, three recognition names per eye, the 11 values
    // behind the status, and one simulated name per eye at the very end: 4 + 6 + 11 + 2 = 23.
    const std::vector<std::string> binocularOld = {
        "segment", "video_field_#", "time", "total_secs", "left_pupil_recogn", "left_CR_recogn",
        "left_hdtrk_enabled", "right_pupil_recogn", "right_CR_recogn", "right_hdtrk_enabled", "overtime_count",
        "left_pupil_diam", "right_pupil_diam", "left_horz_gaze_coord", "right_horz_gaze_coord", "left_eye_closed",
        "right_eye_closed", "eye_offset", "frame_counter", "left_EH_horz_gaze_coord", "right_EH_horz_gaze_coord",
        "left_simulated", "right_simulated"};
    // The old format has to be checked before SetTimeFormat below changes what later opens report.
    EXPECT_EQ(OpenOk(BinocularRecording()).items, binocularOld);

    // Set before the opens, since the list of names is a result of the open. It stays in force for
    // both recordings that follow.
    client->SetTimeFormat(VARIANT_TRUE);
    std::vector<std::string> binocularNew = binocularOld;
    // Removes "time" and "total_secs", at positions 2 and 3. The single name put in their place
    // makes the list one shorter, 22 instead of 23.
    binocularNew.erase(binocularNew.begin() + 2, binocularNew.begin() + 4);
    binocularNew.insert(binocularNew.begin() + 2, "time_secs");
    const OpenResult open = OpenOk(BinocularRecording());
    EXPECT_EQ(open.items, binocularNew);
    EXPECT_EQ(open.itemCount, 22);

    std::vector<std::string> monocularNew = kMonocularNames;
    monocularNew.erase(monocularNew.begin() + 2, monocularNew.begin() + 4);
    monocularNew.insert(monocularNew.begin() + 2, "time_secs");
    EXPECT_EQ(OpenOk(MonocularRecording()).items, monocularNew);
}

TEST_F(MirvexTest, BinocularTestIsExactApartFromTheCarriageReturn)
{
    // One carriage return from the line end is tolerated. "Binocular\r" written with CR LF ends in
    // two of them and counts as one eye, as do another case and a trailing blank.
    struct Case {
        std::string eyes;
        std::string lineEnd;
        bool binocular;
    } cases[] = {
        {"Binocular", "\r\n", true},   {"Binocular", "\n", true},   {"binocular", "\n", false},
        {"BINOCULAR", "\r\n", false},  {"Binocular ", "\n", false}, {"Binocular\r", "\r\n", false},
        {"Monocular", "\n", false},    {"", "\n", false},
    };
    for (const Case& c : cases) {
        // This file has n = 4 items, so the counts to tell apart are 9 and 14.
        MirvexPlan plan = SmallFile();
        plan.eyes = c.eyes;
        plan.lineEnd = c.lineEnd;
        // n + 5 names for one eye, n + 10 for both.
        EXPECT_EQ(OpenOk(plan).itemCount, c.binocular ? 14 : 9) << "\"" << c.eyes << "\"";
    }
}

// The first character after a key is always skipped; where the key stands in its line does
// not move the value.
TEST_F(MirvexTest, ValuesStartOneCharacterBehindTheKeyLength)
{
    // "Update_Rate(Hz):" has 16 characters, so its value starts at position 17. In
    // "Update_Rate(Hz):60" the 6 is the skipped character and only "0" is read, which gives 0.
    // Numbers stop at the first character that does not belong to them ("-25x" gives -25) and are
    // held at the limit of 32 bits. Text keeps everything behind the skipped character, further
    // blanks and tabs included.
    struct Case {
        std::string key;
        std::string line;
        LONG version;
        LONG updateRate;
        std::string systemType;
    } cases[] = {
        {"Update_Rate(Hz):", "Update_Rate(Hz):60", 2, 0, "5000"},
        {"Update_Rate(Hz):", "Update_Rate(Hz):\t60", 2, 60, "5000"},
        {"Update_Rate(Hz):", "Update_Rate(Hz): -25x", 2, -25, "5000"},
        {"Update_Rate(Hz):", "Update_Rate(Hz): 99999999999", 2, 2147483647, "5000"},
        {"File_Version:", "File_Version:  2", 2, 60, "5000"},
        {"File_Version:", "File_Version:", 0, 60, "5000"},
        {"File_Version:", "File_Version: ", 0, 60, "5000"},
        // Position 14 falls inside the key here, so no digit is read.
        {"File_Version:", "Ver File_Version: 2", 0, 60, "5000"},
        {"System_Type:", "System_Type:  5000", 2, 60, " 5000"},
        {"System_Type:", "System_Type:", 2, 60, ""},
        {"System_Type:", "System_Type:X5000", 2, 60, "5000"},
        {"System_Type:", "System_Type: 5000\tlab 3", 2, 60, "5000\tlab 3"},
    };
    for (const Case& c : cases) {
        MirvexPlan plan = SmallFile();
        // Plain line feeds keep a carriage return out of the system types compared below.
        plan.lineEnd = "\n";
        plan.editHeader = [&](Lines& lines) { ReplaceHeaderLine(lines, c.key, c.line); };
        // All of these lines open without an error: a value that cannot be read becomes 0 or an
        // empty text, and only a missing key refuses the file.
        OpenOk(plan);
        const HeaderInfo header = client.Header();
        EXPECT_EQ(header.version, c.version) << c.line;
        EXPECT_EQ(header.update_rate, c.updateRate) << c.line;
        EXPECT_EQ(header.system_type, c.systemType) << c.line;
    }
}

TEST_F(MirvexTest, EachMissingKeyGivesItsMessage)
{
    // The keys stand in the order of the header, each with the message of its own search. Messages
    // are compared whole, so rewording one in the reader needs the same change here.
    const struct {
        const char* key;
        const char* message;
    } cases[] = {
        {"File_Version:", "Cannot find file version in the file header"},
        {"Creation_Date&Time:", "Cannot find file creation time in the file header"},
        {"System_Type:", "Cannot find system type in the file header"},
        {"Monocular_or_Binocular:", "Cannot find Monocular/Binocular definition in the file header"},
        {"Eyd_or_Ehd:", "Cannot find eyd/ehd definition in the file header"},
        {"Update_Rate(Hz):", "Cannot find update rate in the file header"},
        {"Distace_Units:", "Cannot find distance units in the file header"},
        {"Angle_Units:", "Cannot find angle units in the file header"},
        {"[User_Description]", "Cannot find user description in the file header"},
        {"User_Recorded_Segments:", "Cannot find segment count in the file header"},
        {"Segment_Directory_Start_Address:", "Cannot find segment directory address in the file header"},
        {"[System_Data_Items]", "Cannot find the list of system data items in the file header"},
        {"[Data_Items_Selected_by_User]", "Cannot find the list of user data items in the file header"},
        {"[Data_Items_Summary]", "Cannot find data items summary in the file header"},
        {"Total_Data_Items_Per_Record:", "Cannot find total items count in the file header"},
        {"Total_Bytes_Per_Record:", "Cannot find total byte count in the file header"},
    };
    for (const auto& c : cases) {
        MirvexPlan plan = MonocularRecording();
        // Only one line goes, and the keys behind it are still there. The expected message is
        // therefore that of the missing key, not of a later one.
        plan.editHeader = Remove(c.key);
        EXPECT_EQ(OpenFailure(plan), c.message) << c.key;
    }
}

// Every search moves forward only, and gives up after 101 lines without its key.
TEST_F(MirvexTest, KeysMustComeInOrderAndWithinTheirWindow)
{
    MirvexPlan plan = SmallFile();
    // The search for the creation time passes over the System_Type line now standing before it,
    // and the next search does not go back.
    plan.editHeader = [](Lines& lines) { MoveHeaderLineBefore(lines, "System_Type:", "Creation_Date&Time:"); };
    EXPECT_EQ(OpenFailure(plan), "Cannot find system type in the file header");

    // 100 other lines before a key: it is the 101st line read, and found.
    plan.editHeader = [](Lines& lines) {
        // The window starts behind the previous key, whose line is directly before this one. The
        // second call puts the empty line between the 99 notes and the key, which shows that empty
        // lines count too: 99 + 1 = 100.
        InsertHeaderLinesBefore(lines, "Update_Rate(Hz):", Lines(99, "; note"));
        InsertHeaderLinesBefore(lines, "Update_Rate(Hz):", Lines(1, ""));
    };
    OpenOk(plan);
    EXPECT_EQ(client.Header().update_rate, 60);

    plan.editHeader = [](Lines& lines) {
        // With 101 lines in between the key would be the 102nd line read, one more than the window
        // holds.
        InsertHeaderLinesBefore(lines, "Update_Rate(Hz):", Lines(101, "; note"));
    };
    EXPECT_EQ(OpenFailure(plan), "Cannot find update rate in the file header");
}

TEST_F(MirvexTest, SegmentCountMustBePositive)
{
    MirvexPlan plan = SmallFile();
    // Only the number in the header changes; the segment and its directory entry are still in the
    // file, so the refusal rests on this number alone.
    plan.segmentCount = "0";
    EXPECT_EQ(OpenFailure(plan), "No data is recorded in the file (segment count = 0)");
    // Text without digits reads as 0 and gets the same message as a written 0.
    plan.segmentCount = "none";
    EXPECT_EQ(OpenFailure(plan), "No data is recorded in the file (segment count = 0)");
    plan.segmentCount = "-1";
    EXPECT_EQ(OpenFailure(plan), "Error reading file header: segment count is negative");
    // A number too low for 32 bits must still count as negative.
    plan.segmentCount = "-99999999999";
    EXPECT_EQ(OpenFailure(plan), "Error reading file header: segment count is negative");
}

TEST_F(MirvexTest, ItemLinesThatCannotBeParsedAreQuoted)
{
    // 67 characters reach exactly to the end of the type column (51-66) and leave out the whole
    // bytes column. A system line needs at least one character more.
    const std::string system67 = MirvexItemLine({"overtime_count", "VT_UI2", "", {}}, false).substr(0, 67);
    // 83 characters end with the bytes column. A user line must reach into the scale column, which
    // starts at character 83, so it needs 84.
    const std::string user83 = MirvexItemLine({"pupil_diam", "VT_I2", "0.5", {}}, true).substr(0, 83);
    // The columns are all in place in the next three lines; only the type text is unknown: wrong
    // case, blank, or another word.
    const std::string lowerCase = MirvexItemLine({"pupil_diam", "vt_i2", "", {}}, true);
    const std::string blankType = MirvexItemLine({"pupil_diam", "", "", {}}, true);
    const std::string otherWord = MirvexItemLine({"overtime_count", "Word", "", {}}, false);
    const struct {
        bool user;
        std::string line;
        std::string lineEnd;
        std::string message;
    } cases[] = {
        {false, system67, "\n", "Cannot parse system data item description: " + system67},
        // The carriage return counts as a character of the line and is quoted with it.
        {false, system67.substr(0, 66), "\r\n", "Cannot parse system data item description: " + system67.substr(0, 66) + "\r"},
        {false, otherWord, "\r\n", "Cannot parse system data item description: " + otherWord + "\r"},
        {true, user83, "\n", "Cannot parse user data item description: " + user83},
        {true, lowerCase, "\n", "Cannot parse user data item description: " + lowerCase},
        {true, blankType, "\n", "Cannot parse user data item description: " + blankType},
    };
    for (const auto& c : cases) {
        // Replacing the line leaves the item's type in the plan, so record blocks and totals stay
        // right and the line is the only fault in the file.
        MirvexPlan plan = SmallFile();
        plan.lineEnd = c.lineEnd;
        (c.user ? plan.userItems : plan.systemItems).back().line = c.line;
        EXPECT_EQ(OpenFailure(plan), c.message);
    }

    // 67 characters and a carriage return make a system line of 68, which parses.
    MirvexPlan plan = SmallFile();
    // The new plan has CR LF line ends again, and the carriage return stands where the bytes
    // column begins. The open succeeds without a written byte count, so the size comes from the
    // type.
    plan.systemItems.back().line = system67;
    OpenOk(plan);
}

TEST_F(MirvexTest, TotalsMustMatchTheItemList)
{
    // The true totals of this file are 4 items and 6 bytes.
    MirvexPlan plan = SmallFile();
    plan.totalItems = "5";
    EXPECT_EQ(OpenFailure(plan), "Error reading file header: data items count doesn't match item list");

    // The item count is checked first, even when the byte total agrees.
    plan.totalItems = "3";
    EXPECT_EQ(OpenFailure(plan), "Error reading file header: data items count doesn't match item list");

    // A VT_UI2 counted as 4 bytes.
    plan = SmallFile();
    // 1 + 1 + 4 + 2 = 8, against the 6 bytes that the item list adds up to. The fresh plan has the
    // right item count again, so this check is reached.
    plan.totalBytes = "8";
    EXPECT_EQ(OpenFailure(plan), "Error reading file header: record total size doesn't match item list");
}

// Refusals of headers that cannot describe a record block.
TEST_F(MirvexTest, RefusesItemListsThatCannotDescribeABlock)
{
    MirvexPlan one = SmallFile();
    // The writer derives both totals from the shortened list, so they match and cannot cause the
    // refusal. The same holds for the wider types below.
    one.systemItems = {{"start_of_record", "VT_UI1", "", {}}};
    one.userItems = {};
    EXPECT_EQ(OpenFailure(one), "Error reading file header: the item list has fewer than two data items");

    MirvexPlan wideStatus = SmallFile();
    // The mark and the status are read as single bytes at the start of a block, so a wider type
    // for either one is refused even though the record as a whole would add up.
    wideStatus.systemItems[1].type = "VT_UI2";
    EXPECT_EQ(OpenFailure(wideStatus), "Error reading file header: the first two data items are not one byte each");

    MirvexPlan wideMark = SmallFile();
    wideMark.systemItems[0].type = "Int32";
    EXPECT_EQ(OpenFailure(wideMark), "Error reading file header: the first two data items are not one byte each");

    // 1 + 1 + 2 + 251 * 4 = 1008 bytes fit; one more byte does too, two more do not.
    for (const auto& [extraBytes, fits] : {std::pair<int, bool>{0, true}, {1, true}, {2, false}}) {
        // The three cases have 1008, 1009 and 1010 bytes, so the limit of 1009 is tested on both
        // sides.
        MirvexPlan big = SmallFile();
        big.userItems.clear();
        for (int i = 0; i < 251; ++i) big.systemItems.push_back({"value_" + std::to_string(i), "VT_R4", "", {}});
        for (int i = 0; i < extraBytes; ++i) big.systemItems.push_back({"byte_" + std::to_string(i), "VT_I1", "", {}});
        // At most 254 values follow the mark and the status (overtime_count, 251 floats, 2 bytes),
        // so 260 ones fill every item and the writer ignores the rest.
        for (MirvexRecord& record : big.segments[0].records) record.values.assign(260, 1.0);
        if (fits) {
            // The user items were cleared, so the system items are all n items: 254 + 5 or 255 + 5
            // names.
            EXPECT_EQ(OpenOk(big).itemCount, static_cast<LONG>(big.systemItems.size()) + 5);
            const ReadResult read = client.Read();
            ASSERT_EQ(read.hr, S_OK);
            // The last value sits at the very end of the block, so it comes out right only if the
            // largest block is read whole.
            EXPECT_EQ(read.values.back(), extraBytes == 1 ? "I1 1" : "R4 1");
        } else {
            EXPECT_EQ(OpenFailure(big), "Error reading file header: record size is larger than 1009 bytes");
        }
    }
}

TEST_F(MirvexTest, ItemListRunningToTheEndOfTheFileEndsThere)
{
    MirvexPlan plan = SmallFile();
    // With CR LF the cut below would leave the carriage return of the blank line behind as one
    // more line.
    plan.lineEnd = "\n";
    std::vector<uint8_t> bytes = BuildMirvexFile(plan).bytes;
    const std::string text(bytes.begin(), bytes.end());
    // Cut behind the last system item line, before the blank line that would end the list.
    bytes.resize(text.find("\n[Data_Items_Selected_by_User]"));
    EXPECT_EQ(OpenFailure(bytes), "Cannot find the list of user data items in the file header");
}

TEST_F(MirvexTest, DirectoryFaultsGiveTheirMessages)
{
    const MirvexPlan base = MonocularRecording();
    // The byte edits below use offsets from the unchanged recording. They hold because a case with
    // a byte edit leaves the plan alone; a plan edit can change the header's length and move
    // everything behind it.
    const MirvexLayout layout = BuildMirvexFile(base).layout;
    // The directories are checked by the mark expected at each step. With one segment announced,
    // the reader finds the 0xFB of the second entry where the overtime mark 0xFC should be; with
    // two overtime entries announced, it finds the end mark 0xFF in place of a second 0xFD. Entry
    // numbers must run 1, 2 and so on. The shifts move only the address printed in the header, to
    // one byte behind the mark, beyond the file, or below zero.
    const struct {
        const char* what;
        std::function<void(MirvexPlan&)> editSpec;
        std::function<void(std::vector<uint8_t>&)> editBytes;
        const char* message;
    } cases[] = {
        {"second entry numbered 3", [](MirvexPlan& s) { s.segments[1].number = 3; }, nullptr,
         "Illegal segment directory format"},
        {"address one byte too high", [](MirvexPlan& s) { s.directoryAddressShift = 1; }, nullptr,
         "Cannot find segment directory in the specified address"},
        {"address beyond the end", [](MirvexPlan& s) { s.directoryAddressShift = 100000; }, nullptr,
         "Cannot find segment directory in the specified address"},
        {"negative address", [](MirvexPlan& s) { s.directoryAddressShift = -100000; }, nullptr,
         "Cannot find segment directory in the specified address"},
        {"more segments announced", [](MirvexPlan& s) { s.segmentCount = "3"; }, nullptr,
         "Cannot find segment directory in the specified address"},
        {"fewer segments announced", [](MirvexPlan& s) { s.segmentCount = "1"; }, nullptr,
         "Cannot find overtime directory after segment directory"},
        {"wrong overtime entry mark", nullptr, [&](std::vector<uint8_t>& b) { b[layout.overtimeEntries[0]] = 0xFC; },
         "Illegal overtime directory format"},
        {"more overtime entries announced", [](MirvexPlan& s) { s.overtimeEntryCount = 2; }, nullptr,
         "Illegal overtime directory format"},
        {"wrong end-of-file mark", nullptr, [&](std::vector<uint8_t>& b) { b[layout.endOfFileMark] = 0xFE; },
         "Cannot find end-of-file mark"},
        {"cut after the overtime directory", nullptr, [&](std::vector<uint8_t>& b) { b.resize(layout.endOfFileMark); },
         "Cannot find end-of-file mark"},
        {"cut inside the overtime entry", nullptr,
         [&](std::vector<uint8_t>& b) { b.resize(layout.overtimeEntries[0] + 7); }, "Cannot find end-of-file mark"},
        {"cut inside the second segment entry", nullptr,
         [&](std::vector<uint8_t>& b) { b.resize(layout.segmentEntries[1] + 3); },
         "Illegal segment directory format"},
        {"cut behind the segment directory", nullptr,
         [&](std::vector<uint8_t>& b) { b.resize(layout.overtimeDirectory); },
         "Cannot find overtime directory after segment directory"},
    };
    for (const auto& c : cases) {
        MirvexPlan plan = base;
        // The edit that a case does not use is null, and calling an empty function would throw.
        if (c.editSpec) c.editSpec(plan);
        // Plan edits act before the file is built and byte edits after it, so the writer's own
        // checks never see the damaged bytes.
        std::vector<uint8_t> bytes = BuildMirvexFile(plan).bytes;
        if (c.editBytes) c.editBytes(bytes);
        EXPECT_EQ(OpenFailure(bytes), c.message) << c.what;
    }
}

TEST_F(MirvexTest, DirectoryEndsWithTheEndOfFileMark)
{
    // One segment without losses: 29 bytes of entry, the overtime mark, its count and the end
    // mark make 35 bytes from the directory address to the end.
    const MirvexFile file = BuildMirvexFile(SmallFile());
    // The sum is 29 + 1 + 4 + 1. It pins the size of the shortest directory, which the reader must
    // accept although so little follows the address.
    ASSERT_EQ(file.bytes.size() - file.layout.segmentDirectory, 35u);
    OpenOk(SmallFile());

    // Bytes behind the end-of-file mark are never read.
    std::vector<uint8_t> bytes = file.bytes;
    // The layout is the same up to the end mark, so only the reading of what follows it could
    // change the result.
    bytes.insert(bytes.end(), 500, 0xAB);
    ASSERT_EQ(client.Open(Write(bytes)).hr, S_OK);

    // A negative number of overtime entries announces none; the end mark follows it directly.
    MirvexPlan negative = SmallFile();
    // The small file has no overtime entries, so the count is the only thing that is wrong here.
    negative.overtimeEntryCount = -5;
    const OpenResult open = OpenOk(negative);
    EXPECT_EQ(open.overtimeCount, 0);
    EXPECT_EQ(client.Header().number_of_overtimes, 0);
}

TEST_F(MirvexTest, OpenEmptiesAnEarlierMessage)
{
    // Leaves a message behind for the next open to empty.
    ASSERT_EQ(client.Open(dir.File("missing.eyd")).hr, E_FAIL);
    OpenOk(SmallFile());
    // The first call gets the empty text left by the open and takes it away, so the second finds
    // no text at all.
    EXPECT_EQ(client.TakeLastError(), "");
    EXPECT_EQ(client.TakeLastError(), "<null>");
}

// Refusals that the file object never lets a client see: it opens each reader once, checks
// that the file exists first, and destroys the reader right after closing it.
TEST_F(MirvexTest, TheReaderRefusesASecondOpenAndCallsAfterClosing)
{
    // The reader is used directly, without the client, so each call reaches its own checks.
    std::unique_ptr<ReaderBase> reader(NewMirvexReader());
    LONG segments = 0, items = 0, overtimes = 0, a, b, c, d, e;
    double start, stop;
    SAFEARRAY* names = nullptr;
    Bstr missing(dir.File("missing.eyd"));
    // A failed open does not use the reader up: the same object opens the small file next.
    EXPECT_EQ(Failure(reader->OpenFileForReading(missing.get(), &segments, &names, &items, &overtimes)),
              "Cannot open file");

    Bstr name(Write(SmallFile()));
    ASSERT_EQ(reader->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes), S_OK);
    // The array of names belongs to the caller once the open has succeeded.
    SafeArrayDestroy(names);
    EXPECT_EQ(Failure(reader->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes)),
              "File is already opened");
    // Shows that the refused second open left the first file open and readable.
    ASSERT_EQ(reader->FindRecord(1, 2), S_OK);

    // From here on the reader exists without a file, and each call must say so instead of using
    // what it kept from the open one.
    EXPECT_EQ(reader->CloseFile(), S_OK);
    SAFEARRAY* record = nullptr;
    KIVFile_HeaderData header = {};
    EXPECT_EQ(Failure(reader->FindRecord(1, 1)), "File is not opened");
    EXPECT_EQ(Failure(reader->ReadDataRecord(&record, &a)), "File is not opened");
    EXPECT_EQ(Failure(reader->GetSegmentInfo(1, &a, &start, &stop, &b, &c)), "File is not opened");
    EXPECT_EQ(Failure(reader->GetOvertimeInfo(1, &a, &b, &c, &d)), "File is not opened");
    EXPECT_EQ(Failure(reader->GetFileInfo(&header)), "File is not opened");
    EXPECT_EQ(Failure(reader->FindRecordByTime(1, 1000, &e)), "File is not opened");
    // Closing again is not an error, unlike the other calls on a closed reader.
    EXPECT_EQ(reader->CloseFile(), S_OK);
}

}  // namespace
