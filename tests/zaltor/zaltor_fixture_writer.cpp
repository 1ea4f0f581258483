/*
 * Builds Zaltor recordings in memory from a ZaltorFile description, so tests can produce both
 * sound and deliberately inconsistent files. BuildZaltorFile first turns the declared items into a
 * table of bit widths by item code, then writes the header texts, the item table, the directory
 * and the record data. Each record packs itself through ZaltorBitWriter with that table, and the
 * bit count reached before a segment gives its offset for the directory. For that reason the
 * records are packed before the directory is written, although they come after it in the file.
 * Optional fields of the description replace computed values, and the overwrites go in last.
 */
#include "zaltor_fixture_writer.h"

#include <cstring>
#include <stdexcept>

#include "byte_writer.h"

namespace {

// The code is the index into the width table and the value listed in kRecordOrder. Names may share
// a code: HORZ_EYE_POS and L_HORZ_EYE_POS are both 0.
struct NamedCode {
    const char* name;
    int code;
};

// The writer's own list of item names, so that fixtures do not depend on the reader's.
const NamedCode kItemNames[] = {
    {"L_HORZ_EYE_POS", 0},  {"HORZ_EYE_POS", 0},    {"L_VERT_EYE_POS", 1},  {"VERT_EYE_POS", 1},
    {"L_PUPIL_DIAM", 2},    {"PUPIL_DIAMETER", 2},  {"L_EXT_DATA", 3},      {"EXTERNAL_DATA", 3},
    {"R_HORZ_EYE_POS", 4},  {"R_VERT_EYE_POS", 5},  {"R_PUPIL_DIAM", 6},    {"R_EXT_DATA", 7},
    {"MARK_FLAGS", 8},      {"SCENE_NUM", 9},       {"SCENE_NUMBER", 9},    {"POG_MAGN", 10},
    {"POG_MAGNITUDE", 10},  {"RT_SCENE_NUM", 11},   {"RT_POG_MAGN", 12},    {"VERGENCE_ANGLE", 13},
    {"DISTANCE_X", 14},     {"DISTANCE_Y", 15},     {"DISTANCE_ZL", 16},    {"DISTANCE_ZR", 17},
    {"MHT_X_POSITION", 18}, {"MHT_Y_POSITION", 19}, {"MHT_Z_POSITION", 20}, {"MHT_AZIMUTH", 21},
    {"MHT_ELEVATION", 22},  {"MHT_ROLL", 23},       {"L_ELOC_X", 24},       {"L_ELOC_Y", 25},
    {"L_ELOC_Z", 26},       {"L_GAZE_X", 27},       {"L_GAZE_Y", 28},       {"L_GAZE_Z", 29},
    {"R_ELOC_X", 30},       {"R_ELOC_Y", 31},       {"R_ELOC_Z", 32},       {"R_GAZE_X", 33},
    {"R_GAZE_Y", 34},       {"R_GAZE_Z", 35},       {"HEYE_POS_WRT_HD", 36}, {"VEYE_POS_WRT_HD", 37},
};

// The order in which a record carries the items that are always read when declared (the
// external data and mark items come first, by their flags).
const int kRecordOrder[] = {9,  10, 0,  1,  2,  11, 12, 4,  5,  6,  13, 14, 15, 16, 17, 18, 19, 20,
                            21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37};

// A 16-character name followed by a 10-character type, as padded in BuildZaltorFile.
constexpr size_t kItemEntrySize = 26;

// Fills with spaces on the right. Text longer than the width is returned whole, not cut.
std::string Padded(const std::string& text, size_t width)
{
    std::string out = text;
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

// Appends the low width bits of value, highest bit first, going on in the middle of a byte where
// the last call stopped. On an empty writer Put(5, 3) gives 0xA0, and Put(1, 2) after it makes
// that byte 0xA8. A width of 0 writes nothing; a width above 64 must not be passed, as the shift
// would be undefined.
void ZaltorBitWriter::Put(uint64_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0;) {
        if (m_bitCount % 8 == 0) m_bytes.push_back(0);
        if ((value >> i) & 1u) m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bitCount % 8));
        ++m_bitCount;
    }
}

// The match is exact, including case; -1 means the name is unknown.
int ZaltorItemCode(const std::string& name)
{
    for (const NamedCode& item : kItemNames) {
        if (name == item.name) return item.code;
    }
    return -1;
}

// Width in bits. 0 stands for an unknown type, and BuildZaltorFile then leaves the item out of the
// records.
unsigned ZaltorTypeWidth(const std::string& type)
{
    if (type == "BYTE") return 8;
    if (type == "EVMWORD") return 10;
    if (type == "WORD") return 16;
    if (type == "LONGWRD") return 32;
    return 0;
}

// The bits are zero-extended, so a negative float still gives a positive number: 1.0f is
// 0x3F800000 and -1.0f is 0xBF800000. A 32-bit item holds them whole.
int64_t ZaltorFloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Setting an item again replaces its value, also when the second call uses another name for the
// same code. An unknown name throws, so a misspelling cannot pass as an item left at 0. The value
// is not checked against the item's width; Pack keeps the low bits.
ZaltorRecord& ZaltorRecord::Set(const std::string& itemName, int64_t value)
{
    const int code = ZaltorItemCode(itemName);
    if (code < 0) throw std::invalid_argument("not an item name: " + itemName);
    for (auto& entry : m_values) {
        if (entry.first == code) {
            entry.second = value;
            return *this;
        }
    }
    m_values.emplace_back(code, value);
    return *this;
}

void ZaltorRecord::Pack(ZaltorBitWriter& out, const unsigned (&widths)[40]) const
{
    // Items that were never set are packed as 0, because a declared item takes up its bits in
    // every record.
    auto valueOf = [this](int code) -> int64_t {
        for (const auto& entry : m_values) {
            if (entry.first == code) return entry.second;
        }
        return 0;
    };
    // The flags byte decides which optional fields follow, so the order here is part of the
    // format. Codes 3, 7 and 8 are missing from kRecordOrder: their values come from m_xdat,
    // m_rightXdat and m_mark, not from Set.
    out.Put(m_flags, 8);
    if (m_flags & 0x10) out.Put(m_skip, 8);
    if (m_flags & 0x08) {
        out.Put(static_cast<uint64_t>(m_xdat), widths[3]);
        if (widths[7] != 0) out.Put(static_cast<uint64_t>(m_rightXdat), widths[7]);
    }
    if (m_flags & 0x04) out.Put(static_cast<uint64_t>(m_mark), widths[8]);
    for (int code : kRecordOrder) {
        // Negative values keep their two's complement low bits, so -1 in a WORD item is written as
        // 0xFFFF.
        if (widths[code] != 0) out.Put(static_cast<uint64_t>(valueOf(code)), widths[code]);
    }
}

// Refers to a segment by index; BuildZaltorFile looks up its offset and its start and stop fields
// once the records are packed.
ZaltorDirectoryEntry ZaltorDirectoryEntry::OfSegment(size_t index)
{
    ZaltorDirectoryEntry entry;
    entry.kind = Kind::Segment;
    entry.segment = index;
    return entry;
}

ZaltorDirectoryEntry ZaltorDirectoryEntry::Spare(int32_t a, int32_t b)
{
    ZaltorDirectoryEntry entry;
    entry.kind = Kind::Spare;
    entry.values[0] = a;
    entry.values[1] = b;
    return entry;
}

// Carries its three values to the directory unchanged, so an entry can point anywhere, whatever
// segments the file has.
ZaltorDirectoryEntry ZaltorDirectoryEntry::Raw(int32_t dataOffset, int32_t startField, int32_t stopField)
{
    ZaltorDirectoryEntry entry;
    entry.kind = Kind::Raw;
    entry.values[0] = dataOffset;
    entry.values[1] = startField;
    entry.values[2] = stopField;
    return entry;
}

ZaltorBuild BuildZaltorFile(const ZaltorFile& file)
{
    const size_t entries = file.wideLayout ? 30 : 20;
    const size_t shift = file.wideLayout ? kZaltorWideShift : 0;
    const size_t directoryStart = kZaltorDirectoryOffset + shift;

    // Widths the records are packed with: the later of two entries with one code wins.
    unsigned widths[40] = {};
    for (const ZaltorItemEntry& item : file.items) {
        const int code = ZaltorItemCode(item.name);
        const unsigned width = ZaltorTypeWidth(item.type);
        // An item with an unknown name or type keeps width 0 and adds no bits to the records,
        // though its entry still appears in the header's item table.
        if (code >= 0 && width != 0) widths[code] = width;
    }
    // Without this check the table loop below would silently drop the extra entries while their
    // widths still counted in the records.
    if (file.items.size() > entries) throw std::invalid_argument("more item entries than the layout holds");

    ByteWriter out;
    // The header area is filled with spaces first, and the texts are then placed at their fixed
    // offsets.
    out.PadTo(directoryStart, ' ');
    out.TextAt(0, "EYEDAT " + file.version + "  \r\n" + file.month + " " + std::to_string(file.day) + ", " +
                      std::to_string(file.year));
    // The numbers are written without leading zeros: minute 5 becomes 5, not 05.
    out.TextAt(kZaltorTimeOffset, std::to_string(file.hour) + ":" + std::to_string(file.minute) + ":" +
                                      std::to_string(file.second) + "." + std::to_string(file.fraction));
    out.TextAt(kZaltorSystemOffset, file.system + "\r\n" + std::to_string(file.updateRate) + " Hz");
    // A given count changes this text alone; the table and the record widths still follow
    // file.items.
    const int32_t itemCount = file.dataItemCount ? *file.dataItemCount : static_cast<int32_t>(file.items.size());
    out.TextAt(kZaltorItemCountOffset, std::to_string(itemCount) + " DATA ITEMS");
    for (size_t i = 0; i < entries; ++i) {
        const ZaltorItemEntry unused{"NULL", "NULL"};
        const ZaltorItemEntry& item = i < file.items.size() ? file.items[i] : unused;
        out.TextAt(kZaltorItemTableOffset + kItemEntrySize * i, Padded(item.name, 16) + Padded(item.type, 10));
    }
    if (file.startAnnotation) out.TextAt(kZaltorStartAnnotationOffset, "FC:" + std::to_string(*file.startAnnotation));
    const int32_t userSegments = file.userSegments ? *file.userSegments : static_cast<int32_t>(file.segments.size());
    out.TextAt(kZaltorUserSegmentsOffset + shift, std::to_string(userSegments) + " USER SEGMENTS");
    out.TextAt(kZaltorUserSegmentsOffset + 22 + shift, std::to_string(file.pseudoSegments) + " PSEUDO SEGMENTS");
    out.TextAt(kZaltorUserSegmentsOffset + 44 + shift, std::to_string(file.minuteSegments) + " MINUTE SEGMENTS");

    // The data region: every record of every segment, one bit after the other, so a segment
    // starts at the bit where the previous one ended.
    ZaltorBitWriter bits;
    ZaltorBuild build;
    for (const ZaltorSegment& segment : file.segments) {
        // Rounded down to the byte that holds the segment's first bit. If 18 bits precede it, the
        // offset is dataStart + 2, and the top two bits of that byte belong to the previous
        // segment.
        build.segmentOffsets.push_back(static_cast<int32_t>(file.dataStart + bits.BitCount() / 8));
        for (const ZaltorRecord& record : segment.records) record.Pack(bits, widths);
    }

    std::vector<ZaltorDirectoryEntry> directory;
    if (file.directory) {
        directory = *file.directory;
    } else {
        for (size_t i = 0; i < file.segments.size(); ++i) directory.push_back(ZaltorDirectoryEntry::OfSegment(i));
    }
    ByteWriter entriesOut;
    for (const ZaltorDirectoryEntry& entry : directory) {
        switch (entry.kind) {
        case ZaltorDirectoryEntry::Kind::Segment: {
            // at() throws for an index without a segment.
            const ZaltorSegment& segment = file.segments.at(entry.segment);
            entriesOut.U8(0xFF).I32(build.segmentOffsets.at(entry.segment)).I32(segment.startField).I32(segment.stopField);
            break;
        }
        case ZaltorDirectoryEntry::Kind::Spare: entriesOut.U8(0xFE).I32(entry.values[0]).I32(entry.values[1]); break;
        case ZaltorDirectoryEntry::Kind::Raw:
            entriesOut.U8(0xFF).I32(entry.values[0]).I32(entry.values[1]).I32(entry.values[2]);
            break;
        }
    }
    // When no end byte is given, the directory simply stops after its last entry.
    if (file.directoryEnd) entriesOut.U8(*file.directoryEnd);
    if (directoryStart + entriesOut.Size() > file.dataStart && !file.segments.empty()) {
        throw std::invalid_argument("the directory runs into the data region");
    }
    out.PadTo(directoryStart);
    out.Bytes(entriesOut.Data());

    if (!file.segments.empty() || !file.trailingData.empty()) {
        out.PadTo(file.dataStart, 0);
        out.Bytes(bits.Bytes());
        // Taken before the trailing data and the padding to minimumLength, so it marks the end of
        // the packed records, including a last byte that is only partly used.
        build.dataEnd = out.Size();
        out.Bytes(file.trailingData);
    }
    out.PadTo(file.minimumLength, 0);
    // Applied after everything else, so an overwrite can replace header, directory or record
    // bytes; segmentOffsets and dataEnd keep their computed values.
    for (const auto& overwrite : file.overwrites) out.TextAt(overwrite.first, overwrite.second);
    build.bytes = out.Data();
    return build;
}
