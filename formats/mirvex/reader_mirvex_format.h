// ReaderMirvexFormat: the reader for files that begin with "[File_Description]": a sectioned
// text header of keys and fixed-column item descriptions, then fixed-size record blocks, a
// segment directory, an overtime directory and an end-of-file mark. Records are read from the
// file on demand, one block at a time.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bulk_read.h"
#include "byte_cursor.h"
#include "checked_numeric.h"
#include "data_file.h"
#include "header_lines.h"
#include "item_description.h"
#include "last_error.h"
#include "mirvex_types.h"
#include "format_reader.h"
#include "read_ahead_window.h"
#include "reported_items.h"
#include "stored_values.h"
#include "time_format.h"

namespace mirvex {

// A count of field periods in seconds. A rate of 0 gives an infinite time, or NaN for no
// periods at all, without dividing by zero; the time text of such a time is all zeros.
inline double PeriodsToSeconds(double periods, double rate)
{
    if (rate == 0.0) {
        if (periods == 0.0 || std::isnan(periods)) return std::numeric_limits<double>::quiet_NaN();
        return (std::signbit(periods) != std::signbit(rate)) ? -HUGE_VAL : HUGE_VAL;
    }
    return periods / rate;
}

}  // namespace mirvex

class ReaderMirvexFormat final : public FormatReader {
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

    // The records of the run through the record code below (bulk_records.cpp).
    HRESULT ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure) override;

    // What both ways of reading hand a sink: the values of a run of records, one item at a
    // time (a run of one for a record read alone), through the one decoder of the record
    // layout (DecodeRecords). Sink provides
    //   FillRun<T>(size_t position, VARTYPE vt, size_t count, valueOf)      valueOf(i): record i's
    //   HRESULT FillTimeTextRun(size_t position, size_t count, secondsOf)
    //   HRESULT SetStoredRun(size_t first, const std::vector<StoredValuePlan>&, const uint8_t* bytes,
    //                        size_t stride, size_t count)
    // where record i's stored values begin at bytes + i * stride, each taken as
    // StoredBytesToVariant takes it. A failure of the sink leaves the records unread.

    // Reads the next record exactly as ReadDataRecord does, but hands its values to sink
    // instead of a record array, so that a bulk reader can take every value of a file
    // without a VARIANT array per record. The file must be open. Besides the above, Sink
    // provides
    //   HRESULT Begin(size_t length)   before any value; a failure leaves the record unread
    // *segment and *field, when given, receive the record's segment and video field.
    template <typename Sink>
    HRESULT ReadRecordInto(Sink& sink, LONG* segment = nullptr, LONG* field = nullptr);

    // Reads on from the record cursor a run of the records that fill consecutive whole blocks
    // of the current segment, exactly as ReadRecordInto reads them one by one: a bulk reader
    // pays per value, not per record. accept(segment, videoField) is asked about each record
    // in turn; the run ends before the first record it refuses, which stays unread. At most
    // maxRecords are read, and *count receives how many. A run of no records says nothing
    // about the next block (a segment end, damage, the end of the file, or a sink that takes
    // no run): ReadRecordInto then reads it and reports what there is to report. Besides the
    // above, Sink provides
    //   bool BeginRun(size_t length, const std::vector<StoredValuePlan>&)   false: no run
    template <typename Sink, typename Accept>
    HRESULT ReadRecordRun(Sink& sink, size_t maxRecords, Accept accept, size_t* count);

    // The most records one run reads.
    static constexpr size_t kMaxRunLength = 512;

private:
    // The VARIANT types of a record's items in a time format.
    std::vector<VARTYPE> ItemTypes(bool newTimeFormat) const;
    // The text header from "[File_Description]" to "Total_Bytes_Per_Record:" (header_parser.cpp).
    HRESULT ReadTextHeader(HeaderLineReader& lines, int32_t* directoryAddress);
    HRESULT ReadItemList(HeaderLineReader& lines, ItemKind kind);
    HRESULT CheckItemTotals(HeaderLineReader& lines);
    HRESULT FillHeaderData(KIVFile_HeaderData* headerData) const;

    bool IsOpenAndRead() const { return m_file.IsOpen() && m_headerRead; }
    // The record layout, decoded once for both ways of reading: hands sink the values of
    // count records of the segment segmentNumber, whose video fields are fields[i] and whose
    // blocks lie stride bytes apart, block i's status byte at status[i * stride] and its
    // stored values behind it.
    template <typename Sink>
    HRESULT DecodeRecords(Sink& sink, int32_t segmentNumber, const int32_t* fields, const uint8_t* status,
                          size_t stride, size_t count) const;
    // True when segment is one of the directory's and offset lies inside the file and between
    // the segment's first record block and the block behind its last one, both included.
    bool IsRecordInBounds(int32_t segment, int64_t offset) const;
    // Reads the block at offset into m_block; returns the bytes read (0 outside the file).
    size_t ReadBlock(int64_t offset);
    // The whole blocks that the read-ahead window holds from offset on, at most *blocks of them,
    // filling the window first when it holds none; *blocks receives their number.
    const uint8_t* WholeBlocksAt(int64_t offset, size_t* blocks);
    // The video field of the record in block, counting on from field: item 2 counts the video
    // fields lost before the record.
    int32_t RecordField(int32_t field, const uint8_t* block) const
    {
        return m_items.size() > 2 ? WrappingAdd(field, StoredSkipCount(m_valuePlans.front(), block + 2)) : field;
    }
    // The time of a record since its segment's start, in seconds of the exact rate.
    double SecondsIntoSegment(int32_t videoField) const
    {
        return mirvex::PeriodsToSeconds(static_cast<double>(videoField) - 1.0, m_updateRate);
    }
    // The segment's start in periods of the header's whole-hertz rate, as the old time format
    // adds it to the time into the segment.
    double SegmentStartSeconds(const MirvexSegmentEntry& segment) const
    {
        return mirvex::PeriodsToSeconds(segment.startTime, m_header.update_rate);
    }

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
    // Blocks are taken from the read-ahead window: reading records in turn costs one copy per
    // block and one file read per window. A jump fills enough for a whole block.
    static constexpr size_t kJumpFillSize = 4096;
    static_assert(kJumpFillSize >= static_cast<size_t>(mirvex::kMaxRecordSize), "a jump fill holds a whole block");
    ReadAheadWindow m_readAhead{kJumpFillSize};

    uint8_t m_block[mirvex::kMaxRecordSize];
};

template <typename Sink>
HRESULT ReaderMirvexFormat::ReadRecordInto(Sink& sink, LONG* segmentOut, LONG* fieldOut)
{
    if (!IsOpenAndRead()) return ReportFailure(OLESTR("File is not opened"));
    if (!IsRecordInBounds(m_curSegment, m_curFilePos)) return ReportFailure(OLESTR("Record is out of bounds"));

    // Pass over segment-end blocks until a data record; the next segment's numbering starts at 1.
    // Each block moves on by at least two bytes, and past the end of the file the mark reads 0,
    // so this ends.
    int64_t blockStart;
    size_t blockBytes;
    for (;;) {
        blockStart = m_streamPos;
        blockBytes = ReadBlock(blockStart);
        ByteCursor block(m_block, blockBytes);
        const uint8_t mark = block.U8();
        if (mark == mirvex::kRecordMark) break;
        if (mark == mirvex::kSegmentEndMark) {
            // Held one above the last segment, which is as far out of bounds as it can go.
            if (static_cast<size_t>(m_curSegment) <= m_segments.size()) ++m_curSegment;
            m_curVideoField = 1;
            m_streamPos = blockStart + m_recordSize;
            m_curFilePos = m_streamPos;
            continue;
        }
        // The mark has been read: the next call goes on behind it.
        m_streamPos = blockStart + 1;
        if (mark == mirvex::kSegmentDirectoryMark) return ReportFailure(OLESTR("End of file reached"));
        // Past the end of the file the mark reads 0, also where a file cut since the open held
        // one: a client that knew the file's length at the open tells the two apart.
        return ReportFailure(OLESTR("Error reading the record: illegal file format"));
    }
    // Segment-end blocks may lead past the last segment of the directory; a record there has
    // no segment entry to take its start time from.
    if (static_cast<size_t>(m_curSegment) > m_segments.size()) {
        m_streamPos = blockStart + 1;
        return ReportFailure(OLESTR("Record is out of bounds"));
    }
    const ReportedItemLayout layout(m_items.size(), m_binocular, UseNewTimeFormat());
    // A record that cannot be delivered is not consumed: the next call reads the same block.
    HRESULT hr = sink.Begin(layout.Length());
    if (FAILED(hr)) return hr;

    // The block's bytes that the file does not hold read as 0.
    const size_t recordSize = static_cast<size_t>(m_recordSize);
    if (blockBytes < recordSize) std::memset(m_block + blockBytes, 0, recordSize - blockBytes);
    int32_t videoField = RecordField(m_curVideoField, m_block);
    if (FAILED(hr = DecodeRecords(sink, m_curSegment, &videoField, m_block + 1, recordSize, 1))) return hr;
    if (segmentOut != nullptr) *segmentOut = m_curSegment;
    if (fieldOut != nullptr) *fieldOut = videoField;

    m_streamPos = blockStart + m_recordSize;
    m_curFilePos = m_streamPos;
    m_curVideoField = WrappingAdd(videoField, 1);
    return S_OK;
}

template <typename Sink>
HRESULT ReaderMirvexFormat::DecodeRecords(Sink& sink, int32_t segmentNumber, const int32_t* fields,
                                          const uint8_t* status, size_t stride, size_t n) const
{
    const bool newTimeFormat = UseNewTimeFormat();
    const ReportedItemLayout layout(m_items.size(), m_binocular, newTimeFormat);
    for (size_t f = 0; f < layout.FlagCount(); ++f) {
        const uint8_t bit = kStatusFlagBits[f];
        sink.template FillRun<unsigned char>(layout.FirstFlag() + f, VT_BOOL, n, [&](size_t i) {
            return static_cast<unsigned char>((status[i * stride] & bit) != 0 ? 1 : 0);
        });
    }
    HRESULT hr = sink.SetStoredRun(layout.FirstStoredValue(), m_valuePlans, status + 1, stride, n);
    if (FAILED(hr)) return hr;
    if (m_binocular) {
        const auto simulated = [&](size_t position, uint8_t bit) {
            sink.template FillRun<CHAR>(position, VT_I1, n, [&](size_t i) {
                return static_cast<CHAR>((status[i * stride] & bit) != 0 ? 1 : 0);
            });
        };
        simulated(layout.FirstSimulated(), kLeftSimulatedBit);
        simulated(layout.FirstSimulated() + 1, kRightSimulatedBit);
    }

    sink.template FillRun<LONG>(0, VT_I4, n, [&](size_t) { return segmentNumber; });
    sink.template FillRun<LONG>(1, VT_I4, n, [&](size_t i) { return fields[i]; });
    if (newTimeFormat) {
        sink.template FillRun<double>(2, VT_R8, n, [&](size_t i) { return SecondsIntoSegment(fields[i]); });
    } else {
        const double start = SegmentStartSeconds(m_segments[static_cast<size_t>(segmentNumber) - 1]);
        const auto secondsOf = [&](size_t i) { return start + SecondsIntoSegment(fields[i]); };
        if (FAILED(hr = sink.FillTimeTextRun(2, n, secondsOf))) return hr;
        sink.template FillRun<double>(3, VT_R8, n, secondsOf);
    }
    return S_OK;
}

template <typename Sink, typename Accept>
HRESULT ReaderMirvexFormat::ReadRecordRun(Sink& sink, size_t maxRecords, Accept accept, size_t* count)
{
    *count = 0;
    if (!IsOpenAndRead()) return ReportFailure(OLESTR("File is not opened"));
    // Behind a failure at a mark byte, outside the segment's blocks, or when a block cannot
    // hold the stored values, ReadRecordInto decides what a read gives.
    if (m_streamPos != m_curFilePos || !IsRecordInBounds(m_curSegment, m_curFilePos)) return S_OK;
    const size_t recordSize = static_cast<size_t>(m_recordSize);
    if (m_valueBytes + 2 > recordSize) return S_OK;
    const MirvexSegmentEntry& segment = m_segments[static_cast<size_t>(m_curSegment) - 1];

    const ReportedItemLayout layout(m_items.size(), m_binocular, UseNewTimeFormat());
    if (!sink.BeginRun(layout.Length(), m_valuePlans)) return S_OK;

    // ReadRecordInto reads a block as a record up to the block behind the segment's last
    // record, which is its end block in a sound file.
    const int64_t lastBlock = segment.firstRecordAddress + static_cast<int64_t>(segment.numberDataRecords) * m_recordSize;
    const uint64_t inSegment = static_cast<uint64_t>(lastBlock - m_curFilePos) / recordSize + 1;
    size_t blocks = kMaxRunLength;
    if (maxRecords < blocks) blocks = maxRecords;
    if (inSegment < blocks) blocks = static_cast<size_t>(inSegment);
    const uint8_t* const first = WholeBlocksAt(m_curFilePos, &blocks);

    // The records' places first: the run ends at the first block that is no record, and
    // before the first record that accept refuses.
    int32_t fields[kMaxRunLength];
    int32_t videoField = m_curVideoField;
    size_t n = 0;
    for (; n < blocks; ++n) {
        const uint8_t* block = first + n * recordSize;
        if (block[0] != mirvex::kRecordMark) break;
        const int32_t field = RecordField(videoField, block);
        if (!accept(m_curSegment, field)) break;
        fields[n] = field;
        videoField = WrappingAdd(field, 1);
    }
    if (n == 0) return S_OK;

    const HRESULT hr = DecodeRecords(sink, m_curSegment, fields, first + 1, recordSize, n);
    if (FAILED(hr)) return hr;

    m_curFilePos += static_cast<int64_t>(n * recordSize);
    m_streamPos = m_curFilePos;
    m_curVideoField = videoField;
    *count = n;
    return S_OK;
}
