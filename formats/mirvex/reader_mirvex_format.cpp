/*
 * Opens a Mirvex file, moves a record cursor through it and hands out its records, directory
 * entries and header data. Opening reads the text header, then the directories at the address the
 * header gives, and plans how stored values are decoded; until all of that has succeeded, the
 * other queries and reads are refused. FindRecord only moves the cursor, and the next read starts
 * there. ReadDataRecord passes a sink to the shared record decoder, which the two block helpers
 * feed from the read-ahead window.
 */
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
#include "time_format.h"

namespace {

const OLECHAR* const kNotOpened = OLESTR("File is not opened");

}  // namespace

// The empty braces zero the header, so its texts start as null and can be freed even if no file
// was ever opened.
ReaderMirvexFormat::ReaderMirvexFormat() : m_header{} {}

ReaderMirvexFormat::~ReaderMirvexFormat()
{
    for (BSTR text : {m_header.eyedat_file_name, m_header.system_type, m_header.monocular_or_binocular,
                      m_header.eyd_or_ehd, m_header.distance_units, m_header.angle_units, m_header.user_description,
                      m_header.creation_time}) {
        SysFreeString(text);
    }
}

// The four results are written only after the last step that can fail, so a failed open leaves the
// caller's variables untouched.
HRESULT ReaderMirvexFormat::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                               LONG* itemCount, LONG* overtimeCount)
{
    EmptyLastErrorText();
    if (segmentCount == nullptr || itemNames == nullptr || itemCount == nullptr || overtimeCount == nullptr) {
        return E_POINTER;
    }
    if (m_file.IsOpen()) return ReportFailure(OLESTR("File is already opened"));
    if (!m_file.Open(filename)) {
        return ReportFailure(m_file.RefusedAsNotRegular() ? OLESTR("Cannot open file: not a regular file")
                                                          : OLESTR("Cannot open file"));
    }
    m_fileLength = m_file.Length();
    if (m_fileLength < 0) return ReportFailure(OLESTR("Cannot open file"));
    // Record and directory addresses are 32-bit: a file of 2 GB or more cannot be addressed.
    if (m_fileLength >= (int64_t{1} << 31)) return ReportFailure(OLESTR("File is too large: 2 GB or more"));

    // The header keeps its texts after CloseFile, so a second open must free the old name first.
    // If the copy fails, the field holds null, which can be freed again.
    SysFreeString(m_header.eyedat_file_name);
    m_header.eyedat_file_name = SysAllocStringLen(filename, SysStringLen(filename));
    if (m_header.eyedat_file_name == nullptr) return E_OUTOFMEMORY;

    int32_t directoryAddress = 0;
    HRESULT hr;
    {
        // The inner block ends the line reader before ReadDirectories uses the same file.
        HeaderLineReader lines(m_file);
        if (FAILED(hr = ReadTextHeader(lines, &directoryAddress))) return hr;
    }

    const DirectoryStatus status =
        ReadDirectories(m_file, directoryAddress, m_header.number_of_segments, m_segments, m_overtimes);
    if (status != DirectoryStatus::Ok) return ReportFailure(DirectoryFailureMessage(status));
    // The count comes from the entries read, so it agrees with the range that GetOvertimeInfo
    // accepts.
    m_header.number_of_overtimes = static_cast<LONG>(m_overtimes.size());

    // Reading starts at the first record of the first segment.
    m_curSegment = 1;
    // The cursor holds the field before the record's skip count is added: a first record with a
    // skip count of 2 is reported as field 3.
    m_curVideoField = 1;
    m_curFilePos = m_segments.front().firstRecordAddress;
    m_streamPos = m_curFilePos;
    m_readAhead.Allocate();
    m_valuePlans.clear();
    m_valueBytes = 0;
    // Stored values begin with item 2, so plan k belongs to item k + 2. Plan sizes of 2 and 4 give
    // 6 value bytes, and with the mark and status bytes ReadRecordRun then needs blocks of at
    // least 8.
    for (size_t i = 2; i < m_items.size(); ++i) {
        m_valuePlans.push_back(PlanStoredValue(m_items[i]));
        m_valueBytes += m_valuePlans.back().size;
    }

    SAFEARRAY* names = nullptr;
    // The names follow the time format in force now, while each read asks for the format again.
    const std::vector<std::string> reported = ReportedItemNames(m_items, m_binocular, UseNewTimeFormat());
    if (FAILED(hr = MakeItemNameArray(reported, &names))) return hr;

    *segmentCount = static_cast<LONG>(m_segments.size());
    *overtimeCount = static_cast<LONG>(m_overtimes.size());
    *itemNames = names;
    *itemCount = static_cast<LONG>(reported.size());
    // Set last, because IsOpenAndRead takes it as the sign that header, directories and plans are
    // complete.
    m_headerRead = true;
    return S_OK;
}

HRESULT ReaderMirvexFormat::CloseFile()
{
    m_headerRead = false;
    m_file.Close();
    m_readAhead.Release();
    return S_OK;
}

// With a first block at 1000, 10 records and 100-byte blocks, offsets 1000 to 2000 pass. The block
// at 2000 must pass so that a read can meet the segment-end mark there and go on into the next
// segment.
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

    // If 3 fields were lost before record 10, that record is field 13. A request for field 20
    // gives index 17, and one for field 12, inside the loss, gives index 10 with the cursor at 10,
    // to which the skip count of 3 is added.
    const RecordTarget target = MapVideoFieldToRecord(m_overtimes, segment_number, video_field_number);
    const MirvexSegmentEntry& entry = m_segments[static_cast<size_t>(segment_number) - 1];
    // Only the upper end is checked here. Damaged overtime entries can give an index below 1; its
    // offset then lies before the segment, and IsRecordInBounds refuses it at the next read. A
    // refusal here leaves the cursor where it was.
    if (target.index > entry.numberDataRecords) return ReportFailure(OLESTR("Requested video field is out of bounds"));

    // Cannot overflow: every term is held in 32 bits and the sum in 64.
    m_curSegment = segment_number;
    m_curVideoField = target.videoField;
    m_curFilePos = entry.firstRecordAddress + static_cast<int64_t>(m_recordSize) * (target.index - 1);
    // Bringing both positions together also clears the one-byte offset that a failed mark leaves
    // behind.
    m_streamPos = m_curFilePos;
    return S_OK;
}

// Near the end of the file fewer bytes than a block may come back, and the rest of m_block keeps
// its old content; ReadRecordInto zeroes that tail. The record size must not exceed
// kMaxRecordSize, the size of m_block.
size_t ReaderMirvexFormat::ReadBlock(int64_t offset)
{
    if (offset < 0 || offset >= m_fileLength) return 0;
    const size_t wanted = static_cast<size_t>(m_recordSize);
    size_t available = 0;
    const char* bytes = m_readAhead.Serve(m_file, offset, wanted, &available);
    if (bytes == nullptr) return 0;
    const size_t got = available < wanted ? available : wanted;
    std::memcpy(m_block, bytes, got);
    return got;
}

// Nothing is copied into m_block here. With 4096 bytes available and 100-byte records, 40 whole
// blocks are offered, fewer if the caller asked for fewer. An offset outside the file gives 0
// blocks, and the pointer must then not be read.
const uint8_t* ReaderMirvexFormat::WholeBlocksAt(int64_t offset, size_t* blocks)
{
    size_t available = 0;
    const char* bytes = offset < 0 || offset >= m_fileLength
                            ? nullptr
                            : m_readAhead.Serve(m_file, offset, static_cast<size_t>(m_recordSize), &available);
    const size_t whole = available / static_cast<size_t>(m_recordSize);
    if (whole < *blocks) *blocks = whole;
    return reinterpret_cast<const uint8_t*>(bytes);
}

namespace {

// Hands a record's values to a record array: what ReadDataRecord gives. Every run it is
// handed is a run of one record.
class RecordArraySink {
public:
    explicit RecordArraySink(RecordArray& record) : m_record(record) {}
    // The array gets its full length up front because DecodeRecords does not fill it in order:
    // flags and stored values come before segment, field and time.
    HRESULT Begin(size_t length) { return m_record.Create(length); }
    template <typename T, typename ValueOf>
    void FillRun(size_t i, VARTYPE vt, size_t, ValueOf valueOf)
    {
        const T value = static_cast<T>(valueOf(0));
        switch (vt) {
        case VT_I1: m_record.SetI1(i, static_cast<CHAR>(value)); break;
        case VT_I4: m_record.SetI4(i, static_cast<LONG>(value)); break;
        case VT_R8: m_record.SetR8(i, static_cast<double>(value)); break;
        case VT_BOOL: m_record.SetBool(i, value != 0); break;
        default: break;
        }
    }
    template <typename SecondsOf>
    HRESULT FillTimeTextRun(size_t i, size_t, SecondsOf secondsOf)
    {
        return m_record.SetTimeText(i, secondsOf(0));
    }
    HRESULT SetStoredRun(size_t first, const std::vector<StoredValuePlan>& plans, const uint8_t* bytes, size_t,
                         size_t)
    {
        for (size_t i = 0; i < plans.size(); ++i) {
            // The skip count is dropped here, since RecordField has already added it to the video
            // field.
            uint16_t skipCount = 0;
            const HRESULT hr = StoredBytesToVariant(plans[i], bytes, m_record.At(first + i), &skipCount);
            if (FAILED(hr)) return hr;
            // Stored values are packed without gaps, so each plan's size leads to the next value.
            bytes += plans[i].size;
        }
        return S_OK;
    }

private:
    RecordArray& m_record;
};

}  // namespace

HRESULT ReaderMirvexFormat::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    if (dataItems == nullptr || itemCount == nullptr) return E_POINTER;
    RecordArray record;
    RecordArraySink sink(record);
    // On failure neither output is written, and a record the sink could not take stays next in
    // line.
    const HRESULT hr = ReadRecordInto(sink);
    if (FAILED(hr)) return hr;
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
    // The times are kept in field periods: a start of 300 at a rate of 60 gives 5 seconds. A rate
    // of 0 gives an infinite time or NaN.
    const MirvexSegmentEntry& entry = m_segments[static_cast<size_t>(segment) - 1];
    *numberDataRecords = entry.numberDataRecords;
    // Divided by the header's whole-hertz rate, whatever SetExactUpdateRate gave.
    *startTime = mirvex::PeriodsToSeconds(entry.startTime, m_header.update_rate);
    *stopTime = mirvex::PeriodsToSeconds(entry.stopTime, m_header.update_rate);
    *startVideoAnnotationCount = entry.startVideoAnnotationCount;
    *startVideoAnnotationCountRightEye = entry.startVideoAnnotationCountRightEye;
    return S_OK;
}

HRESULT ReaderMirvexFormat::GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                            LONG* videoFieldCount, LONG* fileFieldCount)
{
    if (!IsOpenAndRead()) return ReportFailure(kNotOpened);
    // The number runs over the losses of the whole file, not of one segment.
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
    // This copy still shares its text pointers with m_header until the loop replaces them one by
    // one.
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
                // Only the texts before the failed one are copies. Those after it still belong to
                // m_header, and freeing them would free them twice. The caller's structure has not
                // been written yet.
                for (size_t i = 0; i < made; ++i) SysFreeString(*texts[i]);
                return E_OUTOFMEMORY;
            }
        }
        ++made;
    }
    *headerData = copy;
    return S_OK;
}
