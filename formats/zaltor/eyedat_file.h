// CEyedatFile: one loaded Zaltor-format file. The open parses the fixed-layout text header
// with its item table, reads the segment directory, reads the whole data region with one
// read and decodes every record of every segment into memory, segment after segment, keeping
// of each record only the values its items give (see RecordColumns); the data region is given
// back once every record is decoded.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "binoc_point.h"
#include "bit_reader.h"
#include "eyedat_segment.h"
#include "field_time.h"
#include "item_catalogue.h"
#include "record_columns.h"

class DataFile;

// What the parse and the decoder give besides 0 (success).
constexpr int32_t kEyedatFailure = -1;
constexpr int32_t kStartWhileInSync = -12;
constexpr int32_t kRecordOutOfSync = -13;
constexpr int32_t kUnknownDataType = -15;

// Places of the per-item arrays; item codes run from 0 to 37.
constexpr size_t kItemCodePlaces = 40;
constexpr size_t kMaxDirectoryEntries = 177;

struct EyedatSegmentEntry {
    int32_t dataOffset = 0;  // byte offset in the file of the segment's first record
    int32_t startField = 0;  // video field numbers of the segment's start and stop
    int32_t stopField = 0;
};

// The width in bits (8, 10, 16 or 32) of the data type named by the first token of text
// (14 characters at most), or kUnknownDataType. Names are compared exactly, case included.
int8_t ItemWidthFromTypeName(const char* text);

class CEyedatFile {
public:
    CEyedatFile();
    virtual ~CEyedatFile();
    CEyedatFile(const CEyedatFile&) = delete;
    CEyedatFile& operator=(const CEyedatFile&) = delete;

    // Loads the whole file, whose records give the items of eye-head data where eyeHeadData
    // is true; true on success. Failures are reported in message boxes or not at all; the
    // last-error text is never touched.
    bool Open(DataFile& file, bool eyeHeadData);

    // Reads the header, the directory and the data region: 0, kEyedatFailure or kUnknownDataType.
    int32_t ParseHeader();
    // The catalogue's item code of name, kNullItemCode or kUnknownItemCode.
    int8_t FindItemCode(const char* name) const { return m_catalogue.Lookup(name); }
    // Reads the data region into m_data: 0 or kEyedatFailure.
    int32_t LoadData();
    // The next value of width 8, 10 (unsigned), 16 or 32 (signed) bits; -1 for any other
    // width, taking no bits.
    int32_t ReadBits(int32_t width);
    // Decodes the next record into the working record: 0, kStartWhileInSync or kRecordOutOfSync.
    int32_t DecodeRecord(CBinocPoint& record);
    // The decoder has reached the end of the data region.
    bool DecoderAtEnd() const { return m_bits.AtEnd(); }

    // How the record blocks keep their records, made from the header's items on the first
    // call; throws std::bad_alloc when there is no memory for it.
    const RecordColumns& MakeColumns();

    // Seconds of a number of video fields at the file's update rate (0.0 when the rate is 0).
    double FieldsToSeconds(double fields) const { return SecondsFromFields(fields, m_updateRateHz); }

    // Header part.
    int32_t m_itemPresent[kItemCodePlaces] = {};  // 1 where the item table declares the code
    uint8_t m_itemWidth[kItemCodePlaces] = {};    // bit width of each declared code
    char m_version[10] = {};
    char m_dateMonth[10] = {};
    int32_t m_dateDay = 0;
    int32_t m_dateYear = 0;
    int32_t m_timeHour = 0;
    int32_t m_timeMinute = 0;
    int32_t m_timeSecond = 0;
    int32_t m_timeFraction = 0;
    int32_t m_systemCode = 0;
    int32_t m_updateRateHz = 0;
    char m_description[200] = {};
    int32_t m_userSegmentCount = 0;
    char m_systemName[10] = {};
    DataFile* m_sourceFile = nullptr;
    int32_t m_startAnnotation = 0;
    int32_t m_isBinocular = 0;
    int32_t m_hasStartAnnotation = 0;
    int32_t m_tenthUnits = 0;
    CItemCatalogue m_catalogue;
    bool m_eyeHeadData = false;  // the file's name marks eye-head data
    RecordColumns m_columns;     // made by MakeColumns
    bool m_columnsMade = false;

    // Directory and record part.
    std::array<EyedatSegmentEntry, kMaxDirectoryEntries> m_segmentEntries = {};
    int32_t m_segmentCount = 0;
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_dataLength = 0;
    BitReader m_bits;  // decoder position: byte position in the data region and bit offset
    int32_t m_decodeSegment = 1;
    bool m_inSync = false;
    int32_t m_fieldCounter = 0;
    int32_t m_annotationOffset = 0;
    std::vector<std::unique_ptr<CEyedatSegment>> m_segmentList;

private:
    // The directory from offset start of the header bytes, then the data region.
    int32_t ReadDirectory(const uint8_t* header, size_t headerSize, size_t start);
    // Every segment starts inside the data region, not before segment 1.
    bool SegmentOffsetsInRange() const;
    // Creates and decodes the segments; false after a reported failure.
    bool LoadSegments();
    int32_t ReadItem(int32_t code) { return ReadBits(m_itemWidth[code]); }
    bool Declared(int32_t code) const { return m_itemPresent[code] == 1; }
};
