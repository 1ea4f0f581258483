// ReaderMirvexFormat: the reader for files that begin with "[File_Description]": a sectioned
// text header of keys and fixed-column item descriptions, then fixed-size record blocks, a
// segment directory, an overtime directory and an end-of-file mark. Records are read from the
// file on demand, one block at a time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data_file.h"
#include "header_lines.h"
#include "item_description.h"
#include "mirvex_types.h"
#include "reader_base.h"
#include "stored_values.h"

class ReaderMirvexFormat final : public ReaderBase {
public:
    ReaderMirvexFormat();
    ~ReaderMirvexFormat() override;
    ReaderMirvexFormat(const ReaderMirvexFormat&) = delete;
    ReaderMirvexFormat& operator=(const ReaderMirvexFormat&) = delete;

    HRESULT OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                               LONG* overtimeCount) override;
    HRESULT CloseFile() override;
    HRESULT FindRecord(LONG segment_number, LONG video_field_number) override;
    HRESULT ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount) override;
    HRESULT GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime, double* stopTime,
                           LONG* startVideoAnnotationCount, LONG* startVideoAnnotationCountRightEye) override;
    HRESULT GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment, LONG* videoFieldCount,
                            LONG* fileFieldCount) override;
    HRESULT GetFileInfo(KIVFile_HeaderData* headerData) override;

private:
    HRESULT Open(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount, LONG* overtimeCount);
    // The text header from "[File_Description]" to "Total_Bytes_Per_Record:" (header_parser.cpp).
    HRESULT ReadTextHeader(HeaderLineReader& lines, int32_t* directoryAddress);
    HRESULT ReadItemList(HeaderLineReader& lines, ItemKind kind);
    HRESULT CheckItemTotals(HeaderLineReader& lines);
    HRESULT ReadRecord(SAFEARRAY** dataItems, LONG* itemCount);
    HRESULT FillHeaderData(KIVFile_HeaderData* headerData) const;

    bool IsOpenAndRead() const { return m_file.IsOpen() && m_headerRead; }
    // True when segment is one of the directory's and offset lies inside the file and between
    // the segment's first record block and the block behind its last one, both included.
    bool IsRecordInBounds(int32_t segment, int64_t offset) const;
    // Reads the block at offset into m_block; returns the bytes read (0 outside the file).
    size_t ReadBlock(int64_t offset);
    // Reads the file from offset into the read-ahead buffer: a full buffer when reading goes
    // on from its end, a little after a jump. False when the file cannot be read there.
    bool FillReadAhead(int64_t offset);
    void DiscardReadAhead();

    DataFile m_file;
    int64_t m_fileLength = 0;
    KIVFile_HeaderData m_header;
    bool m_binocular = false;
    int32_t m_recordSize = 0;
    bool m_headerRead = false;
    std::vector<MirvexDataItem> m_items;
    std::vector<MirvexSegmentEntry> m_segments;
    std::vector<MirvexOvertimeEntry> m_overtimes;
    // How each stored value (items 2 onward) is taken from a block, and their bytes in all.
    std::vector<StoredValuePlan> m_valuePlans;
    size_t m_valueBytes = 0;

    // The record cursor: the segment and video field of the next record (before its skip
    // count) and the offset of the next block. Offsets are 64-bit, so no position computed
    // from directory values can wrap around to another place in the file.
    int32_t m_curSegment = 0;
    int32_t m_curVideoField = 0;
    int64_t m_curFilePos = 0;
    // Where the next block read begins. It equals m_curFilePos, except after a failure at a
    // mark byte: the mark has been read, so reading goes on behind it.
    int64_t m_streamPos = 0;
    // Where the file handle stands, so consecutive blocks need no seek; -1 when unknown.
    int64_t m_handlePos = -1;

    // Blocks are taken from a read-ahead buffer that holds the file's bytes
    // [m_aheadOffset, m_aheadOffset + m_aheadLength): reading records in turn costs one copy
    // per block and one file read per buffer. m_aheadHoldsEnd: the last fill stopped at the
    // end of the file.
    std::vector<uint8_t> m_readAhead;
    int64_t m_aheadOffset = 0;
    size_t m_aheadLength = 0;
    bool m_aheadHoldsEnd = false;

    uint8_t m_block[mirvex::kMaxRecordSize];
};
