#include "reader_mirvex_format.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "automation_arrays.h"
#include "byte_cursor.h"
#include "checked_numeric.h"
#include "directories.h"
#include "last_error.h"
#include "overtime_map.h"
#include "reported_items.h"
#include "stored_values.h"
#include "text_conversion.h"
#include "time_format.h"

namespace {

// Nothing is thrown out of a reader operation: memory running out in the standard library
// becomes E_OUTOFMEMORY, as it does for texts and arrays.
template <typename Body>
HRESULT Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// A count of field periods in seconds. A rate of 0 gives an infinite time, or NaN for no
// periods at all, without dividing by zero; the time text of such a time is all zeros.
double PeriodsToSeconds(double periods, double rate)
{
    if (rate == 0.0) {
        if (periods == 0.0 || std::isnan(periods)) return std::numeric_limits<double>::quiet_NaN();
        return (std::signbit(periods) != std::signbit(rate)) ? -HUGE_VAL : HUGE_VAL;
    }
    return periods / rate;
}

const OLECHAR* const kNotOpened = OLESTR("File is not opened");

// The read-ahead buffer, and how much of it a jump (a search, or the first read) fills: a
// client that reads one record here and there pays little, one that reads on gets the full
// buffer next.
constexpr size_t kReadAheadSize = 64 * 1024;
constexpr size_t kJumpFillSize = 4096;
static_assert(kJumpFillSize >= static_cast<size_t>(mirvex::kMaxRecordSize), "a jump fill holds a whole block");

}  // namespace

ReaderMirvexFormat::ReaderMirvexFormat() : m_header{} {}

ReaderMirvexFormat::~ReaderMirvexFormat()
{
    for (BSTR text : {m_header.eyedat_file_name, m_header.system_type, m_header.monocular_or_binocular,
                      m_header.eyd_or_ehd, m_header.distance_units, m_header.angle_units, m_header.user_description,
                      m_header.creation_time}) {
        SysFreeString(text);
    }
}

HRESULT ReaderMirvexFormat::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                               LONG* itemCount, LONG* overtimeCount)
{
    return Guarded([&] { return Open(filename, segmentCount, itemNames, itemCount, overtimeCount); });
}

HRESULT ReaderMirvexFormat::Open(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                                 LONG* overtimeCount)
{
    EmptyLastErrorText();
    if (segmentCount == nullptr || itemNames == nullptr || itemCount == nullptr || overtimeCount == nullptr) {
        return E_POINTER;
    }
    if (m_file.IsOpen()) return ReportFailure(OLESTR("File is already opened"));
    if (!m_file.Open(BstrToNarrow(filename).c_str())) return ReportFailure(OLESTR("Cannot open file"));
    m_fileLength = m_file.Length();
    if (m_fileLength < 0) return ReportFailure(OLESTR("Cannot open file"));
    // Record and directory addresses are 32-bit: a file of 2 GB or more cannot be addressed.
    if (m_fileLength >= (int64_t{1} << 31)) return ReportFailure(OLESTR("File is too large: 2 GB or more"));

    SysFreeString(m_header.eyedat_file_name);
    m_header.eyedat_file_name = SysAllocStringLen(filename, SysStringLen(filename));
    if (m_header.eyedat_file_name == nullptr) return E_OUTOFMEMORY;

    int32_t directoryAddress = 0;
    HRESULT hr;
    {
        HeaderLineReader lines(m_file);
        if (FAILED(hr = ReadTextHeader(lines, &directoryAddress))) return hr;
    }

    const DirectoryStatus status =
        ReadDirectories(m_file, directoryAddress, m_header.number_of_segments, m_segments, m_overtimes);
    m_handlePos = -1;
    DiscardReadAhead();
    if (status != DirectoryStatus::Ok) return ReportFailure(DirectoryFailureMessage(status));
    m_header.number_of_overtimes = static_cast<LONG>(m_overtimes.size());

    // Reading starts at the first record of the first segment.
    m_curSegment = 1;
    m_curVideoField = 1;
    m_curFilePos = m_segments.front().firstRecordAddress;
    m_streamPos = m_curFilePos;
    m_readAhead.resize(kReadAheadSize);
    m_valuePlans.clear();
    m_valueBytes = 0;
    for (size_t i = 2; i < m_items.size(); ++i) {
        m_valuePlans.push_back(PlanStoredValue(m_items[i]));
        m_valueBytes += m_valuePlans.back().size;
    }

    SAFEARRAY* names = nullptr;
    const std::vector<std::string> reported = ReportedItemNames(m_items, m_binocular, UseNewTimeFormat());
    if (FAILED(hr = MakeItemNameArray(reported, &names))) return hr;

    *segmentCount = static_cast<LONG>(m_segments.size());
    *overtimeCount = static_cast<LONG>(m_overtimes.size());
    *itemNames = names;
    *itemCount = static_cast<LONG>(reported.size());
    m_headerRead = true;
    return S_OK;
}

HRESULT ReaderMirvexFormat::CloseFile()
{
    m_headerRead = false;
    m_file.Close();
    m_handlePos = -1;
    DiscardReadAhead();
    std::vector<uint8_t>().swap(m_readAhead);
    return S_OK;
}

bool ReaderMirvexFormat::IsRecordInBounds(int32_t segment, int64_t offset) const
{
    if (segment < 1 || static_cast<size_t>(segment) > m_segments.size()) return false;
    if (offset < 0 || offset >= m_fileLength) return false;
    const MirvexSegmentEntry& entry = m_segments[static_cast<size_t>(segment) - 1];
    const int64_t first = entry.firstRecordAddress;
    // The upper end is the block behind the segment's last data record.
    const int64_t last = first + static_cast<int64_t>(entry.numberDataRecords) * m_recordSize;
    return offset >= first && offset <= last;
}

HRESULT ReaderMirvexFormat::FindRecord(LONG segment_number, LONG video_field_number)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    if (segment_number < 1 || static_cast<size_t>(segment_number) > m_segments.size()) {
        return ReportFailure(OLESTR("Segment number is out of bounds"));
    }
    if (video_field_number < 1) return ReportFailure(OLESTR("Requested video field is out of bounds"));

    const RecordTarget target = MapVideoFieldToRecord(m_overtimes, segment_number, video_field_number);
    const MirvexSegmentEntry& entry = m_segments[static_cast<size_t>(segment_number) - 1];
    if (target.index > entry.numberDataRecords) return ReportFailure(OLESTR("Requested video field is out of bounds"));

    // Cannot overflow: every term is held in 32 bits and the sum in 64.
    m_curSegment = segment_number;
    m_curVideoField = target.videoField;
    m_curFilePos = entry.firstRecordAddress + static_cast<int64_t>(m_recordSize) * (target.index - 1);
    m_streamPos = m_curFilePos;
    return S_OK;
}

void ReaderMirvexFormat::DiscardReadAhead()
{
    m_aheadOffset = 0;
    m_aheadLength = 0;
    m_aheadHoldsEnd = false;
}

bool ReaderMirvexFormat::FillReadAhead(int64_t offset)
{
    const bool inTurn = m_aheadLength > 0 && offset == m_aheadOffset + static_cast<int64_t>(m_aheadLength);
    const size_t request = inTurn ? m_readAhead.size() : kJumpFillSize;
    DiscardReadAhead();
    if (offset != m_handlePos && !m_file.Seek(offset)) {
        m_handlePos = -1;
        return false;
    }
    const size_t got = m_file.Read(m_readAhead.data(), request);
    m_handlePos = offset + static_cast<int64_t>(got);
    m_aheadOffset = offset;
    m_aheadLength = got;
    // A fill that got nothing is tried again by the next read.
    m_aheadHoldsEnd = got > 0 && got < request;
    return true;
}

size_t ReaderMirvexFormat::ReadBlock(int64_t offset)
{
    if (offset < 0 || offset >= m_fileLength) return 0;
    const size_t wanted = static_cast<size_t>(m_recordSize);
    const int64_t aheadEnd = m_aheadOffset + static_cast<int64_t>(m_aheadLength);
    // The buffer serves the block when it holds all of it, or all that the file holds of it.
    const bool covered = offset >= m_aheadOffset && offset <= aheadEnd &&
                         (aheadEnd - offset >= static_cast<int64_t>(wanted) || m_aheadHoldsEnd);
    if (!covered && !FillReadAhead(offset)) return 0;
    const size_t available = static_cast<size_t>(m_aheadOffset + static_cast<int64_t>(m_aheadLength) - offset);
    const size_t got = available < wanted ? available : wanted;
    std::memcpy(m_block, m_readAhead.data() + (offset - m_aheadOffset), got);
    return got;
}

HRESULT ReaderMirvexFormat::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    return Guarded([&] { return ReadRecord(dataItems, itemCount); });
}

HRESULT ReaderMirvexFormat::ReadRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    if (dataItems == nullptr || itemCount == nullptr) return E_POINTER;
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
        return ReportFailure(OLESTR("Error reading the record: illegal file format"));
    }
    // Segment-end blocks may lead past the last segment of the directory; a record there has
    // no segment entry to take its start time from.
    if (static_cast<size_t>(m_curSegment) > m_segments.size()) {
        m_streamPos = blockStart + 1;
        return ReportFailure(OLESTR("Record is out of bounds"));
    }
    const MirvexSegmentEntry& segment = m_segments[static_cast<size_t>(m_curSegment) - 1];

    const bool newTimeFormat = UseNewTimeFormat();
    const ReportedItemLayout layout(m_items.size(), m_binocular, newTimeFormat);
    RecordArray record;
    HRESULT hr = record.Create(layout.Length());
    // A record that cannot be delivered is not consumed: the next call reads the same block.
    if (FAILED(hr)) return hr;

    // The block body behind the mark; bytes that the file does not hold read as 0.
    const size_t bodyBytes = blockBytes > 1 ? blockBytes - 1 : 0;
    ByteCursor body(m_block + 1, bodyBytes);
    const uint8_t status = body.U8();

    const size_t flagCount = layout.FlagCount();
    for (size_t i = 0; i < flagCount; ++i) record.SetBool(layout.FirstFlag() + i, (status & kStatusFlagBits[i]) != 0);

    int32_t videoField = m_curVideoField;
    size_t position = layout.FirstStoredValue();
    // Item 2 counts the video fields lost before this record.
    uint16_t lostFields = 0;
    if (body.Remaining() >= m_valueBytes) {
        // The whole block is there: the values are taken straight from its bytes.
        const uint8_t* bytes = body.Take(m_valueBytes);
        for (size_t i = 0; i < m_valuePlans.size(); ++i, ++position) {
            uint16_t skipCount = 0;
            const StoredValuePlan& plan = m_valuePlans[i];
            if (FAILED(hr = StoredBytesToVariant(plan, bytes, record.At(position), &skipCount))) return hr;
            if (i == 0) lostFields = skipCount;
            bytes += plan.size;
        }
    } else {
        for (size_t i = 2; i < m_items.size(); ++i, ++position) {
            uint16_t skipCount = 0;
            if (FAILED(hr = StoredValueToVariant(m_items[i], body, record.At(position), &skipCount))) return hr;
            if (i == 2) lostFields = skipCount;
        }
    }
    if (m_items.size() > 2) videoField = WrappingAdd(videoField, lostFields);
    if (m_binocular) {
        record.SetI1(layout.FirstSimulated(), (status & kLeftSimulatedBit) != 0 ? 1 : 0);
        record.SetI1(layout.FirstSimulated() + 1, (status & kRightSimulatedBit) != 0 ? 1 : 0);
    }

    record.SetI4(0, m_curSegment);
    record.SetI4(1, videoField);
    const double sinceSegmentStart = PeriodsToSeconds(static_cast<double>(videoField) - 1.0, m_updateRate);
    if (newTimeFormat) {
        record.SetR8(2, sinceSegmentStart);
    } else {
        // The segment start is in periods of the header's whole-hertz rate, the field part in
        // periods of the exact rate.
        const double t = PeriodsToSeconds(segment.startTime, m_header.update_rate) + sinceSegmentStart;
        if (FAILED(hr = record.SetTimeText(2, t))) return hr;
        record.SetR8(3, t);
    }

    m_streamPos = blockStart + m_recordSize;
    m_curFilePos = m_streamPos;
    m_curVideoField = WrappingAdd(videoField, 1);
    *itemCount = static_cast<LONG>(record.Count());
    *dataItems = record.Release();
    return S_OK;
}

HRESULT ReaderMirvexFormat::GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                           double* stopTime, LONG* startVideoAnnotationCount,
                                           LONG* startVideoAnnotationCountRightEye)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    if (segment < 1 || static_cast<size_t>(segment) > m_segments.size()) {
        return ReportFailure(OLESTR("Segment number is out of bounds"));
    }
    if (numberDataRecords == nullptr || startTime == nullptr || stopTime == nullptr ||
        startVideoAnnotationCount == nullptr || startVideoAnnotationCountRightEye == nullptr) {
        return E_POINTER;
    }
    const MirvexSegmentEntry& entry = m_segments[static_cast<size_t>(segment) - 1];
    *numberDataRecords = entry.numberDataRecords;
    // Divided by the header's whole-hertz rate, whatever SetExactUpdateRate gave.
    *startTime = PeriodsToSeconds(entry.startTime, m_header.update_rate);
    *stopTime = PeriodsToSeconds(entry.stopTime, m_header.update_rate);
    *startVideoAnnotationCount = entry.startVideoAnnotationCount;
    *startVideoAnnotationCountRightEye = entry.startVideoAnnotationCountRightEye;
    return S_OK;
}

HRESULT ReaderMirvexFormat::GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                            LONG* videoFieldCount, LONG* fileFieldCount)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    if (overtimeNo < 1 || static_cast<size_t>(overtimeNo) > m_overtimes.size()) {
        return ReportFailure(OLESTR("Overtime number is out of bounds"));
    }
    if (overtimeCount == nullptr || segment == nullptr || videoFieldCount == nullptr || fileFieldCount == nullptr) {
        return E_POINTER;
    }
    const MirvexOvertimeEntry& entry = m_overtimes[static_cast<size_t>(overtimeNo) - 1];
    *overtimeCount = entry.overtimeCount;
    *segment = entry.segment;
    *videoFieldCount = entry.videoFieldCount;
    *fileFieldCount = entry.fileFieldCount;
    return S_OK;
}

HRESULT ReaderMirvexFormat::GetFileInfo(KIVFile_HeaderData* headerData)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    if (headerData == nullptr) return E_POINTER;
    return FillHeaderData(headerData);
}

HRESULT ReaderMirvexFormat::FillHeaderData(KIVFile_HeaderData* headerData) const
{
    KIVFile_HeaderData copy = m_header;
    BSTR* const texts[] = {&copy.eyedat_file_name, &copy.system_type,    &copy.monocular_or_binocular,
                           &copy.eyd_or_ehd,       &copy.distance_units, &copy.angle_units,
                           &copy.user_description, &copy.creation_time};
    // Every text is a new copy that the caller owns; a null text stays null.
    size_t made = 0;
    for (BSTR* text : texts) {
        if (*text != nullptr) {
            *text = SysAllocStringLen(*text, SysStringLen(*text));
            if (*text == nullptr) {
                for (size_t i = 0; i < made; ++i) SysFreeString(*texts[i]);
                return E_OUTOFMEMORY;
            }
        }
        ++made;
    }
    *headerData = copy;
    return S_OK;
}
