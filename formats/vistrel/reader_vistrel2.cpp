#include "reader_vistrel2.h"

#include <cmath>
#include <new>
#include <string>
#include <string_view>

#include "checked_numeric.h"
#include "header_line.h"
#include "header_record.h"
#include "item_list.h"
#include "last_error.h"
#include "line_scanner.h"
#include "line_window.h"
#include "text_conversion.h"

namespace {

// Offsets are signed 32-bit values, so every byte of the file must lie below 2 GiB.
constexpr int64_t kLargestFileLength = INT32_MAX;

}  // namespace

ReaderVistrel2::ReaderVistrel2() = default;

ReaderVistrel2::~ReaderVistrel2()
{
    FreeHeaderTexts(&m_header);
}

HRESULT ReaderVistrel2::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                           LONG* itemCount, LONG* overtimeCount)
{
    if (segmentCount == nullptr || itemNames == nullptr || itemCount == nullptr || overtimeCount == nullptr) {
        return E_POINTER;
    }
    *itemNames = nullptr;
    EmptyLastErrorText();
    if (m_file.IsOpen()) return ReportFailure(OLESTR("File is already opened"));

    const HRESULT hr = OpenChecked(filename, segmentCount, itemNames, itemCount, overtimeCount);
    // An open that stops at any step leaves the reader closed, never half-open.
    if (FAILED(hr)) CloseFile();
    return hr;
}

HRESULT ReaderVistrel2::OpenChecked(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                                    LONG* overtimeCount)
{
    if (!m_file.Open(filename)) {
        return ReportFailure(m_file.RefusedAsNotRegular() ? OLESTR("Cannot open file: not a regular file")
                                                          : OLESTR("Cannot open file"));
    }
    const int64_t length = m_file.Length();
    if (length < 0) return ReportFailure(OLESTR("Cannot open file"));
    if (length > kLargestFileLength) return ReportFailure(OLESTR("File is too large: 2 GB or more"));

    // The scan reads no further than the length seen now, so every offset stays in range
    // even if the file grows meanwhile.
    LineScanner scanner(m_file, length);
    // Line 1, the column-name row; its first 399 characters are tested.
    const HeaderColumns columns =
        scanner.Next(true) ? TestHeaderLine(std::string_view(scanner.Text())) : HeaderColumns{};
    if (!columns.accepted) return ReportFailure(OLESTR("Incorrect file format: missing proper header line"));
    m_hasVideoColumn = columns.hasVideoColumn;
    m_hasMouseColumns = columns.hasMouseColumns;
    m_searchingVideo = m_hasVideoColumn;

    IndexDataLines(scanner, length);
    if (m_recordOffsets.Empty()) {
        return ReportFailure(OLESTR("Incorrect file format: no data line after the header line"));
    }
    m_window.Allocate();
    m_itemCount = m_hasMouseColumns ? kItemCountWithMouse : kItemCount;

    SAFEARRAY* names = nullptr;
    HRESULT hr = MakeVistrelItemNames(m_hasMouseColumns, &names);
    if (FAILED(hr)) return hr;
    FreeHeaderTexts(&m_header);
    hr = MakeVistrelHeader(filename, &m_header);
    if (FAILED(hr)) {
        SafeArrayDestroy(names);
        return hr;
    }

    *itemNames = names;
    *segmentCount = 1;
    *itemCount = m_itemCount;
    *overtimeCount = 0;
    m_updateRate = 30.0;
    // The first data line is the current position.
    m_position = m_recordOffsets[0];
    m_readStop = RunStop::None;
    return S_OK;
}

HRESULT ReaderVistrel2::CloseFile()
{
    // Gives the index's memory back, not only its entries.
    m_recordOffsets.Release();
    m_window.Release();
    m_pieces[0].reset();
    m_pieces[1].reset();
    m_file.Close();
    return S_OK;
}

HRESULT ReaderVistrel2::FindRecord(LONG segment_number, LONG video_field_number)
{
    if (!m_file.IsOpen()) return ReportFailure(OLESTR("File is not opened"));
    if (segment_number != 1) return ReportFailure(OLESTR("Segment number is out of bounds"));
    // The video field number of this format is the record number, not the frame number.
    if (video_field_number < 1 || video_field_number > RecordCount()) {
        return ReportFailure(OLESTR("Requested video field is out of bounds"));
    }
    m_position = m_recordOffsets[static_cast<size_t>(video_field_number) - 1];
    m_readStop = RunStop::None;
    return S_OK;
}

HRESULT ReaderVistrel2::FindRecordByTime(LONG segment_number, LONG time_in_msecs, LONG* video_field_number)
{
    if (video_field_number == nullptr) return E_POINTER;
    // Records are numbered from 1, so the time is truncated toward zero and 1 added: -10 ms
    // still falls on record 1. Times and rates beyond the int32 range give its ends.
    const double t = static_cast<double>(time_in_msecs) * m_updateRate / 1000.0;
    const LONG n = ClampToInt32(std::trunc(t) + 1.0);
    // Written before the search, so the caller sees it also when the search fails.
    *video_field_number = n;
    return FindRecord(segment_number, n);
}

HRESULT ReaderVistrel2::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    if (dataItems == nullptr || itemCount == nullptr) return E_POINTER;
    if (!m_file.IsOpen()) return ReportFailure(OLESTR("File is not opened"));
    // Past the end (or at a line too long to read) the reader stays failed until a search
    // succeeds. None of these reads sets a text: a client that reads until a read fails takes
    // an empty text as the normal end of the file.
    if (m_readStop != RunStop::None) return E_FAIL;
    int64_t next = 0;
    const LineWindow::LineRead line = m_window.ReadLine(m_file, m_position, m_lineBuffer, &next);
    if (line != LineWindow::LineRead::Read) return FailRead(line);
    // Simply the next line of the file: a short line between data lines is read like any
    // other. Parsing may name a new video.
    DataLine values = {};
    ParseDataLine(m_lineBuffer, values);

    RecordArray record;
    HRESULT hr = record.Create(static_cast<size_t>(m_itemCount));
    if (SUCCEEDED(hr)) hr = FillVistrelRecord(values, m_firstFrame, m_hasMouseColumns, record);
    // Without memory the position stays, so the same line can be read again.
    if (FAILED(hr)) return hr;
    *dataItems = record.Release();
    *itemCount = m_itemCount;
    m_position = next;
    return S_OK;
}

HRESULT ReaderVistrel2::FailRead(LineWindow::LineRead why)
{
    switch (why) {
    case LineWindow::LineRead::AtEnd: m_readStop = RunStop::FileEnd; break;
    case LineWindow::LineRead::TooLong: m_readStop = RunStop::LineTooLong; break;
    default: m_readStop = RunStop::Unreadable; break;
    }
    return E_FAIL;
}

HRESULT ReaderVistrel2::GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime, double* stopTime,
                                       LONG* startVideoAnnotationCount, LONG* startVideoAnnotationCountRightEye)
{
    if (numberDataRecords == nullptr || startTime == nullptr || stopTime == nullptr ||
        startVideoAnnotationCount == nullptr || startVideoAnnotationCountRightEye == nullptr) {
        return E_POINTER;
    }
    if (!m_file.IsOpen()) return ReportFailure(OLESTR("File is not opened"));
    if (segment != 1) return ReportFailure(OLESTR("Illegal segment number"));
    *numberDataRecords = RecordCount();
    *startTime = 0.0;
    *stopTime = static_cast<double>(RecordCount()) / m_updateRate;
    *startVideoAnnotationCount = m_firstFrame;
    *startVideoAnnotationCountRightEye = m_firstFrame;
    return S_OK;
}

HRESULT ReaderVistrel2::GetOvertimeInfo(LONG /*overtimeNo*/, LONG* overtimeCount, LONG* segment,
                                        LONG* videoFieldCount, LONG* fileFieldCount)
{
    if (overtimeCount == nullptr || segment == nullptr || videoFieldCount == nullptr || fileFieldCount == nullptr) {
        return E_POINTER;
    }
    // The format has no overtimes; every entry reads the same.
    *overtimeCount = 0;
    *segment = 1;
    *videoFieldCount = 0;
    *fileFieldCount = 0;
    return S_OK;
}

HRESULT ReaderVistrel2::GetFileInfo(KIVFile_HeaderData* headerData)
{
    if (headerData == nullptr) return E_POINTER;
    return CopyHeader(m_header, headerData);
}

HRESULT ReaderVistrel2::GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord)
{
    if (isCsvFile == nullptr || videoFile == nullptr || startRecord == nullptr) return E_POINTER;
    BSTR path = nullptr;
    const HRESULT hr = NarrowToBstr(m_videoFilePath, &path);
    if (FAILED(hr)) return hr;
    *isCsvFile = VARIANT_TRUE;
    *videoFile = path;
    // Counted like "sample": frames since the first data line, plus 1. Until a line names a
    // video there is no start to count from.
    *startRecord = VideoNamed() ? WrappingAdd(WrappingSub(m_videoStartFrame, m_firstFrame), 1) : 0;
    return S_OK;
}
