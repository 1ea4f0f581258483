/*
 * Turns a plan into file bytes plus the offsets where the pieces landed. Sizes come first: the
 * type table gives the bytes of an item, their sum is the record size, and the number of blocks
 * then fixes how far the directory lies behind the header. The header is rendered again and again
 * until the address printed in it is the true one, and then all pieces are appended to one writer,
 * whose size is the next offset. Wrong values asked for by the plan replace what is written, not
 * the offsets kept in the layout. The line helpers serve the plan's header edit, which runs during
 * that rendering.
 */
#include "mirvex_fixture_writer.h"

#include <cstring>
#include <stdexcept>

#include "byte_writer.h"

namespace {

// Both spellings of a type share one row, so "VT_I2" and "Int16" cannot differ in size or in how a
// value is stored.
struct TypeRow {
    const char* text;
    const char* alternative;
    size_t size;
    bool isFloat;
};

const TypeRow kTypes[] = {
    {"VT_BOOL", "Boolean", 1, false}, {"VT_UI1", "Byte", 1, false},   {"VT_I1", "SByte", 1, false},
    {"VT_UI2", "UInt16", 2, false},   {"VT_I2", "Int16", 2, false},   {"VT_UI4", "UInt32", 4, false},
    {"VT_I4", "Int32", 4, false},     {"VT_R4", "Single", 4, true},
};

const TypeRow* FindType(std::string_view text)
{
    // The writer accepts blanks around the type text, as the column may hold them.
    const size_t first = text.find_first_not_of(' ');
    // A text of blanks only has no type. The callers turn the null row into a size of 0 and no
    // stored bytes.
    if (first == std::string_view::npos) return nullptr;
    // For " Int16 " the first other character is at 1 and the last at 5, so 5 - 1 + 1 = 5
    // characters remain.
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    for (const TypeRow& row : kTypes) {
        // The comparison is exact, case included: "vt_i2" is an unknown type.
        if (text == row.text || text == row.alternative) return &row;
    }
    return nullptr;
}

std::string Column(const std::string& text, size_t width)
{
    // Text is padded but never cut, so a name longer than its column pushes the later columns to
    // the right.
    std::string out = text;
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

// A value stored in the item's bytes: floats as their bits, integers as their low bytes.
void PutValue(ByteWriter& out, std::string_view typeText, double value)
{
    const TypeRow* row = FindType(typeText);
    // Writing nothing agrees with the size 0 that RecordSize counts for an unknown type, so the
    // check of the block's size still holds.
    if (row == nullptr) return;
    uint64_t bits;
    if (row->isFloat) {
        // The value is narrowed to a 32-bit float before its bits are copied, as the item has only
        // 4 bytes.
        const float f = static_cast<float>(value);
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        bits = b;
    } else {
        // Going through a signed 64-bit integer keeps both negative values and the upper half of
        // the unsigned 32-bit range. -35 in a VT_I2 becomes the bytes DD FF, and 3000000000 in a
        // VT_UI4 becomes 00 5E D0 B2. A fraction is dropped.
        bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    }
    for (size_t i = 0; i < row->size; ++i) out.U8(static_cast<uint8_t>(bits >> (8 * i)));
}

std::vector<MirvexItem> AllItems(const MirvexFileSpec& plan)
{
    // System items must come first: BuildMirvexFile fills items 0 and 1 with the mark and the
    // status, and takes the record's values from item 2 on.
    std::vector<MirvexItem> items = plan.systemItems;
    items.insert(items.end(), plan.userItems.begin(), plan.userItems.end());
    return items;
}

size_t RecordSize(const std::vector<MirvexItem>& items)
{
    size_t size = 0;
    for (const MirvexItem& item : items) size += MirvexTypeSize(item.type);
    return size;
}

std::vector<std::string> HeaderLines(const MirvexFileSpec& plan, size_t itemCount, size_t recordSize,
                                     int64_t directoryAddress)
{
    // Lines are held without line ends, so that edits can compare and replace plain text. The key
    // "Distace_Units" must keep its spelling, because the reader reports missing distance units
    // without exactly this text.
    std::vector<std::string> lines = {
        "[File_Description]",
        "File_Version: " + plan.fileVersion,
        "Creation_Date&Time: " + plan.creationTime,
        "System_Type: " + plan.systemType,
        "Monocular_or_Binocular: " + plan.eyes,
        "Eyd_or_Ehd: " + plan.eydOrEhd,
        "Update_Rate(Hz): " + plan.updateRate,
        "Distace_Units: " + plan.distanceUnits,
        "Angle_Units: " + plan.angleUnits,
        "",
        "[User_Description]",
        plan.userDescription,
        "",
        "[Recording]",
        "User_Recorded_Segments: " + plan.segmentCount.value_or(std::to_string(plan.segments.size())),
        "Segment_Directory_Start_Address: " + std::to_string(directoryAddress),
        "",
        "[System_Data_Items]",
        "Item_Name                          Units           Type            Bytes",
    };
    for (const MirvexItem& item : plan.systemItems) lines.push_back(MirvexItemLine(item, false));
    lines.push_back("");
    lines.push_back("[Data_Items_Selected_by_User]");
    lines.push_back("Item_Name                          Units           Type            Bytes           Scale");
    for (const MirvexItem& item : plan.userItems) lines.push_back(MirvexItemLine(item, true));
    lines.push_back("");
    lines.push_back("[Data_Items_Summary]");
    lines.push_back("Total_Data_Items_Per_Record: " + plan.totalItems.value_or(std::to_string(itemCount)));
    lines.push_back("Total_Bytes_Per_Record: " + plan.totalBytes.value_or(std::to_string(recordSize)));
    // The edit runs last and sees the complete header, totals included. It is called once for
    // every rendering of the header, so it must make the same change each time or the directory
    // address would not settle.
    if (plan.editHeader) plan.editHeader(lines);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const std::string& lineEnd)
{
    std::string text;
    for (const std::string& line : lines) text += line + lineEnd;
    return text;
}

}  // namespace

size_t MirvexTypeSize(std::string_view typeText)
{
    const TypeRow* row = FindType(typeText);
    return row != nullptr ? row->size : 0;
}

std::string MirvexItemLine(const MirvexItem& item, bool userItem)
{
    // A line given by the plan goes out verbatim, while the item's type still decides the bytes in
    // the record blocks and the totals.
    if (item.line) return *item.line;
    // The widths 35, 16, 16 and 16 put the type at character 51 and the byte count at 67. The
    // whole line has 83 characters when no column overflows.
    std::string line = Column(item.name, 35) + Column("-", 16) + Column(item.type, 16) +
                       Column(std::to_string(MirvexTypeSize(item.type)), 16);
    // The scale column is written even when it is empty, so a user item's line has 99 characters.
    if (userItem) line += Column(item.scale, 16);
    return line;
}

MirvexFile BuildMirvexFile(const MirvexFileSpec& plan)
{
    const std::vector<MirvexItem> items = AllItems(plan);
    const size_t recordSize = RecordSize(items);

    // The header names the directory address, which depends on the header's own length:
    // write it until the length no longer changes.
    std::string header;
    // Starts from 0 and grows with the digits of the address. If a header holding "0" has 1000
    // bytes and the blocks take 300, the first pass gives 1300; three more digits make it 1303,
    // and the third pass confirms 1303.
    int64_t directoryAddress = 0;
    size_t recordArea = 0;
    for (const MirvexSegment& segment : plan.segments) {
        // An end block takes as much room as a record. The monocular recording has 31-byte blocks,
        // 9 records and 2 end blocks: 11 * 31 = 341 bytes.
        recordArea += recordSize * (segment.records.size() + (segment.endBlock ? 1 : 0));
    }
    for (int pass = 0; pass < 8; ++pass) {
        header = JoinLines(HeaderLines(plan, items.size(), recordSize, directoryAddress + plan.directoryAddressShift),
                           plan.lineEnd);
        const int64_t address = static_cast<int64_t>(header.size() + recordArea);
        // Leaving here means that the header just rendered was made with this very address. The
        // shift is added only to the printed number, so the loop still settles on the true one.
        if (address == directoryAddress) break;
        directoryAddress = address;
    }

    MirvexFile file;
    MirvexLayout& layout = file.layout;
    layout.recordSize = recordSize;
    ByteWriter out;
    out.Text(header);
    layout.firstRecord = out.Size();

    std::vector<size_t> firstRecords;
    for (const MirvexSegment& segment : plan.segments) {
        // Noted before any block is written, so a segment without records gets the offset of its
        // end block, or of whatever follows.
        firstRecords.push_back(out.Size());
        layout.records.emplace_back();
        for (const MirvexRecord& record : segment.records) {
            layout.records.back().push_back(out.Size());
            const size_t start = out.Size();
            for (size_t i = 0; i < items.size(); ++i) {
                double value = 0;
                // Item 5, for example, takes values[3]. A short list of values leaves the
                // remaining items at 0, and surplus values are ignored.
                if (i == 0) value = record.mark;
                else if (i == 1) value = record.status;
                else if (i - 2 < record.values.size()) value = record.values[i - 2];
                PutValue(out, items[i].type, value);
            }
            // The header's total, the directory address and the layout all rest on recordSize, so
            // a block of another length would shift everything behind it.
            if (out.Size() != start + recordSize) throw std::logic_error("record block of the wrong size");
        }
        if (segment.endBlock) {
            layout.segmentEndBlocks.push_back(out.Size());
            // The bytes behind the segment-end mark are never read; they are not zero here, to show it.
            out.U8(0xFE).Fill(recordSize - 1, 0x5A);
        } else {
            // The placeholder keeps this list indexed by segment, like layout.records.
            layout.segmentEndBlocks.push_back(0);
        }
    }

    layout.segmentDirectory = out.Size();
    // Catches a header whose address did not settle within the passes above. Without it a test
    // could blame the reader for a file that was built wrong.
    if (static_cast<int64_t>(out.Size()) != directoryAddress) throw std::logic_error("directory address mismatch");
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const MirvexSegment& segment = plan.segments[i];
        layout.segmentEntries.push_back(out.Size());
        // An entry is the mark and seven 32-bit numbers, 29 bytes. Each override changes only its
        // own number, and segments are numbered from 1 by default.
        out.U8(0xFB)
            .I32(segment.number.value_or(static_cast<int32_t>(i + 1)))
            .I32(segment.firstRecordAddress.value_or(static_cast<int32_t>(firstRecords[i])))
            .I32(segment.startTime)
            .I32(segment.stopTime)
            .I32(segment.startVideoAnnotationCount)
            .I32(segment.startVideoAnnotationCountRightEye)
            .I32(segment.numberDataRecords.value_or(static_cast<int32_t>(segment.records.size())));
    }
    layout.overtimeDirectory = out.Size();
    // Only the announced count can be overridden; the entries written below stay those of the
    // plan. A count of 2 with one entry therefore leads the reader to the end mark where it
    // expects another 0xFD.
    out.U8(0xFC).I32(plan.overtimeEntryCount.value_or(static_cast<int32_t>(plan.overtimes.size())));
    for (const MirvexOvertime& overtime : plan.overtimes) {
        layout.overtimeEntries.push_back(out.Size());
        // The mark and five 32-bit numbers make 21 bytes.
        out.U8(0xFD)
            .I32(overtime.reserved)
            .I32(overtime.overtimeCount)
            .I32(overtime.segment)
            .I32(overtime.videoFieldCount)
            .I32(overtime.fileFieldCount);
    }
    layout.endOfFileMark = out.Size();
    out.U8(0xFF);
    file.bytes = out.Data();
    return file;
}

size_t FindHeaderLine(const std::vector<std::string>& lines, std::string_view text)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return i;
    }
    // Throwing keeps an edit with a mistyped key from silently leaving the header as it was, which
    // would make a test check the wrong file.
    throw std::logic_error("no header line holds " + std::string(text));
}

void RemoveHeaderLine(std::vector<std::string>& lines, std::string_view text)
{
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(FindHeaderLine(lines, text)));
}

void ReplaceHeaderLine(std::vector<std::string>& lines, std::string_view text, const std::string& replacement)
{
    lines[FindHeaderLine(lines, text)] = replacement;
}

void MoveHeaderLineBefore(std::vector<std::string>& lines, std::string_view text, std::string_view before)
{
    // The line is copied before it is erased, and the target is searched only afterwards, because
    // the erase moves the indexes of the lines behind it.
    const std::string moved = lines[FindHeaderLine(lines, text)];
    RemoveHeaderLine(lines, text);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(FindHeaderLine(lines, before)), moved);
}

void InsertHeaderLinesBefore(std::vector<std::string>& lines, std::string_view before,
                             const std::vector<std::string>& inserted)
{
    // The new lines stand directly before the key, so a second call with the same key puts its
    // lines between the earlier ones and the key.
    const size_t at = FindHeaderLine(lines, before);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
}

MirvexFileSpec MonocularRecording()
{
    MirvexFileSpec plan;
    // Both spellings of the type names are mixed on purpose of coverage: 10 system items of 23
    // bytes and 3 user items of 8 bytes give 31 bytes per record.
    plan.systemItems = {
        {"start_of_record", "VT_UI1", "", {}}, {"status", "VT_UI1", "", {}},
        {"overtime_count", "VT_UI2", "", {}},  {"mark_value", "Byte", "", {}},
        {"XDAT", "UInt16", "", {}},            {"pupil_pos_horz", "VT_I2", "", {}},
        {"pupil_pos_vert", "Int16", "", {}},   {"pupil_diam", "VT_R4", "", {}},
        {"horz_gaze_coord", "Single", "", {}}, {"vert_gaze_coord", "VT_R4", "", {}},
    };
    plan.userItems = {
        {"CR_pos_horz", "VT_I2", "0,5", {}},
        {"CR_pos_vert", "Int16", "0.25", {}},
        {"head_distance", "VT_UI4", "", {}},
    };
    // Values of items 2 onward: overtime_count, mark_value, XDAT, pupil_pos_horz, pupil_pos_vert,
    // pupil_diam, horz_gaze_coord, vert_gaze_coord, CR_pos_horz, CR_pos_vert, head_distance.
    MirvexSegment first;
    first.startTime = 120;
    // Stop less start is the number of records plus the fields lost: 124 - 120 = 4 records here,
    // none lost.
    first.stopTime = 124;
    first.startVideoAnnotationCount = 17;
    first.records = {
        {0x30, {0, 0, 1000, 212, -35, 5.5, 1.25, -0.5, 101, 42, 3000000000.0}, 0xFA},
        {0x32, {0, 1, 1001, 213, -36, 5.75, 1.5, -0.75, 102, 43, 25}, 0xFA},
        {0x10, {0, 0, 1002, -214, 37, 6, 2.5, 0.25, -103, -44, 26}, 0xFA},
        {0x00, {0, 2, 65535, 215, 38, 0, 0, 0, 0, 0, 0}, 0xFA},
    };
    MirvexSegment second;
    second.startTime = 600;
    // 607 - 600 = 7 field periods, for 5 records and 2 lost fields.
    second.stopTime = 607;
    second.startVideoAnnotationCount = 23;
    second.records = {
        {0x20, {0, 0, 2000, 300, 301, 4.5, 10, 20, 2, 4, 1}, 0xFA},
        {0x30, {0, 0, 2001, 302, 303, 4.25, 11, 21, 3, 5, 2}, 0xFA},
        // Two video fields were lost before this record.
        {0x30, {2, 0, 2004, 304, 305, 4, 12, 22, 4, 6, 3}, 0xFA},
        {0x30, {0, 0, 2005, 306, 307, 3.75, 13, 23, 5, 7, 4}, 0xFA},
        {0x02, {0, 3, 2006, 308, 309, 3.5, 14, 24, 6, 8, 5}, 0xFA},
    };
    plan.segments = {first, second};
    // This entry must agree with the third record of the second segment: 2 fields lost in segment
    // 2, so the record is number 3 in the file but number 5 in the video (1, 2, two lost, 5).
    plan.overtimes = {{0, 2, 2, 5, 3}};
    return plan;
}

MirvexFileSpec BinocularRecording()
{
    MirvexFileSpec plan;
    plan.systemType = "5000 binocular";
    plan.eyes = "Binocular";
    plan.eydOrEhd = "EHD";
    plan.updateRate = "120";
    plan.distanceUnits = "cm";
    plan.userDescription = "Binocular calibration check";
    // Together with the user items this list uses all eight storage types, and again comes to 13
    // items and 31 bytes.
    plan.systemItems = {
        {"start_of_record", "Byte", "", {}},        {"status", "Byte", "", {}},
        {"overtime_count", "UInt16", "", {}},       {"left_pupil_diam", "VT_R4", "", {}},
        {"right_pupil_diam", "VT_R4", "", {}},      {"left_horz_gaze_coord", "VT_I2", "", {}},
        {"right_horz_gaze_coord", "VT_I2", "", {}}, {"left_eye_closed", "VT_BOOL", "", {}},
        {"right_eye_closed", "Boolean", "", {}},    {"eye_offset", "SByte", "", {}},
        {"frame_counter", "Int32", "", {}},
    };
    plan.userItems = {
        {"left_EH_horz_gaze_coord", "UInt32", "0,1", {}},
        {"right_EH_horz_gaze_coord", "Int32", "", {}},
    };
    MirvexSegment segment;
    segment.startTime = 240;
    // Three records and no loss: 243 - 240 = 3.
    segment.stopTime = 243;
    segment.startVideoAnnotationCount = 5;
    segment.startVideoAnnotationCountRightEye = 6;
    // Values of items 2 onward: overtime_count, left/right_pupil_diam, left/right_horz_gaze_coord,
    // left/right_eye_closed, eye_offset, frame_counter, left/right_EH_horz_gaze_coord.
    segment.records = {
        {0x3F, {0, 4.5, 4.75, -120, 130, 0, 0, -3, 70000, 250, -250}, 0xFA},
        {0xC0, {0, 4.25, 4.5, -121, 131, 1, 0, 0, 70001, 255, -2147483647.0}, 0xFA},
        {0x28, {0, 0, 0, 0, 0, 0, 1, 127, -1, 0, 0}, 0xFA},
    };
    plan.segments = {segment};
    return plan;
}
