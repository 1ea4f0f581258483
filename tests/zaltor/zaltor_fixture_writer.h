// Builds Zaltor-format (EYEDAT) files byte by byte: the fixed-layout text header (narrow or
// wide layout), the item table, the segment directory with segment and spare entries, and the
// bit-packed data region. A test states each record as values; the writer packs them in the
// record order and at the widths that the file's item table declares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Packs values most significant bit first into bytes filled from bit 7 down to bit 0.
class ZaltorBitWriter {
public:
    // The low width bits (0 to 64) of value; negative values as two's complement.
    void Put(uint64_t value, unsigned width);
    size_t BitCount() const { return m_bitCount; }
    // Bytes touched so far (the last one may be partly filled, its low bits zero).
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bitCount = 0;
};

// One item table entry as it stands in the header.
struct ZaltorItemEntry {
    std::string name;  // blank-padded to 16 bytes
    std::string type;  // blank-padded to 10 bytes: "BYTE", "EVMWORD", "WORD", "LONGWRD", ...
};

// The catalogue's item code of a name, or -1 when the writer does not know the name.
int ZaltorItemCode(const std::string& name);
// The width of a data type name, or 0 for any other name.
unsigned ZaltorTypeWidth(const std::string& type);
// The bits of a single, for the vergence and distance items.
int64_t ZaltorFloatBits(float value);

// One record. Each flag that announces data is written with its value (0 unless given).
class ZaltorRecord {
public:
    ZaltorRecord& Start() { m_flags |= 0x80; return *this; }
    ZaltorRecord& End() { m_flags |= 0x20; return *this; }
    ZaltorRecord& Skip(uint8_t count) { m_flags |= 0x10; m_skip = count; return *this; }
    // Flags bit 3: the left external data value, and the right one where R_EXT_DATA is declared.
    ZaltorRecord& Xdat(int64_t left, int64_t right = 0) { m_flags |= 0x08; m_xdat = left; m_rightXdat = right; return *this; }
    ZaltorRecord& Mark(int64_t value) { m_flags |= 0x04; m_mark = value; return *this; }
    // More flag bits, as they are (bit 6 and bits 1, 0 mean nothing to the reader).
    ZaltorRecord& Flags(uint8_t bits) { m_flags |= bits; return *this; }
    // The value of a declared item, by any of its catalogue names; items not set are 0.
    ZaltorRecord& Set(const std::string& itemName, int64_t value);

    uint8_t FlagsByte() const { return m_flags; }
    // Packs the record for a file whose declared item widths are widths (0: not declared).
    void Pack(ZaltorBitWriter& out, const unsigned (&widths)[40]) const;

private:
    uint8_t m_flags = 0;
    uint8_t m_skip = 0;
    int64_t m_xdat = 0;
    int64_t m_rightXdat = 0;
    int64_t m_mark = 0;
    std::vector<std::pair<int, int64_t>> m_values;  // item code, value
};

inline ZaltorRecord Rec() { return ZaltorRecord(); }

struct ZaltorSegment {
    int32_t startField = 0;
    int32_t stopField = 0;
    std::vector<ZaltorRecord> records;
};

// One directory entry.
struct ZaltorDirectoryEntry {
    enum class Kind { Segment, Spare, Raw } kind = Kind::Segment;
    size_t segment = 0;  // Segment: index into ZaltorFile::segments
    int32_t values[3] = {0, 0, 0};  // Spare: two values; Raw: data offset, start field, stop field

    static ZaltorDirectoryEntry OfSegment(size_t index);
    static ZaltorDirectoryEntry Spare(int32_t a = 0, int32_t b = 0);
    static ZaltorDirectoryEntry Raw(int32_t dataOffset, int32_t startField, int32_t stopField);
};

struct ZaltorFile {
    std::string version = "V1.3";
    std::string month = "MAR";
    int32_t day = 14;
    int32_t year = 2003;
    int32_t hour = 9;
    int32_t minute = 5;
    int32_t second = 30;
    int32_t fraction = 25;
    std::string system = "ETS";
    int32_t updateRate = 60;
    std::vector<ZaltorItemEntry> items;
    // The DATA ITEMS count; the number of item entries unless given.
    std::optional<int32_t> dataItemCount;
    // The "FC:" field at offset 798, written when given.
    std::optional<int32_t> startAnnotation;
    // The USER SEGMENTS count; the number of segments unless given.
    std::optional<int32_t> userSegments;
    int32_t pseudoSegments = 0;
    int32_t minuteSegments = 0;
    // 30 item entries instead of 20, and every field from offset 808 on 260 bytes later.
    bool wideLayout = false;
    std::vector<ZaltorSegment> segments;
    // One segment entry per segment unless given.
    std::optional<std::vector<ZaltorDirectoryEntry>> directory;
    // The byte after the last entry; none when not given.
    std::optional<uint8_t> directoryEnd = uint8_t{0x00};
    // Offset of the data region; the file is padded with zeros to minimumLength.
    size_t dataStart = 2048;
    size_t minimumLength = 2048;
    // Bytes appended after the packed records.
    std::vector<uint8_t> trailingData;
    // Raw text written last, at the given offsets, over whatever the writer put there.
    std::vector<std::pair<size_t, std::string>> overwrites;
};

struct ZaltorBuild {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> segmentOffsets;  // file offset of each segment's first record
    size_t dataEnd = 0;                   // offset just past the packed records
};

ZaltorBuild BuildZaltorFile(const ZaltorFile& file);

// Header offsets that tests patch.
constexpr size_t kZaltorTimeOffset = 38;
constexpr size_t kZaltorSystemOffset = 52;
constexpr size_t kZaltorItemCountOffset = 72;
constexpr size_t kZaltorItemTableOffset = 88;
constexpr size_t kZaltorStartAnnotationOffset = 798;
constexpr size_t kZaltorUserSegmentsOffset = 808;
constexpr size_t kZaltorDirectoryOffset = 874;
constexpr size_t kZaltorWideShift = 260;
