#include "reader_zaltor_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "automation_arrays.h"
#include "checked_numeric.h"
#include "field_time.h"
#include "last_error.h"
#include "number_parsing.h"
#include "text_conversion.h"
#include "time_format.h"
#include "time_text.h"

namespace {

// The record's common items before the time items: "segment" and "video_field_#".
constexpr size_t kLeadingItems = 2;

// Must agree with the time names of the open, with ItemTypes and with both reads. With 5 entries
// in m_items a record has 2 + 1 + 5 = 8 items in the new format and 2 + 2 + 5 = 9 in the old.
size_t TimeItemCount(bool newTimeFormat)
{
    return newTimeFormat ? 1 : 2;
}

// The last four characters of the name, in lower case, are ".ehd".
bool NameMarksEyeHeadData(const std::basic_string<OLECHAR>& name)
{
    if (name.size() < 4) return false;
    static const char kExtension[] = ".ehd";
    for (size_t i = 0; i < 4; ++i) {
        OLECHAR c = name[name.size() - 4 + i];
        // Folds only A to Z, so the result does not depend on the locale: ".EHD" and ".Ehd" match
        // as well.
        if (c >= 'A' && c <= 'Z') c = static_cast<OLECHAR>(c - 'A' + 'a');
        if (c != static_cast<OLECHAR>(kExtension[i])) return false;
    }
    return true;
}

// The version token from its second character on, read as a number of leading digits and
// a point, times 100 ("V1.31" gives 131, "V1.15" gives 114).
LONG VersionNumber(const char* token)
{
    char number[16] = {};
    size_t length = 0;
    // Without this test an empty token would make token + 1 point past its terminator.
    if (token[0] != '\0') {
        // Stops at 15 characters; the zero-filled buffer then still ends in a terminator.
        for (const char* p = token + 1; *p != '\0' && length + 1 < sizeof number; ++p) {
            if (!((*p >= '0' && *p <= '9') || *p == '.')) break;
            number[length++] = *p;
        }
    }
    // The fraction is dropped, not rounded: 1.15 * 100.0 comes out just below 115 in a double,
    // hence 114.
    return ClampToInt32(ParseDouble(number) * 100.0);
}

// "%s %d, %d  %d:%d:%d.%d" of the recording date and time.
std::string CreationTimeText(const CEyedatFile& file)
{
    char text[128];
    // Numbers are not padded, so five minutes and three seconds past nine reads 9:5:3. A longer
    // text is cut to fit the buffer.
    std::snprintf(text, sizeof text, "%s %d, %d  %d:%d:%d.%d", file.m_dateMonth, file.m_dateDay, file.m_dateYear,
                  file.m_timeHour, file.m_timeMinute, file.m_timeSecond, file.m_timeFraction);
    return text;
}

}  // namespace

ReaderZaltorFormat::ReaderZaltorFormat() = default;

ReaderZaltorFormat::~ReaderZaltorFormat()
{
    CloseFile();
}

HRESULT ReaderZaltorFormat::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                               LONG* itemCount, LONG* overtimeCount)
{
    // A reader that is opened again starts clean.
    CloseFile();
    if (segmentCount == nullptr || itemNames == nullptr || itemCount == nullptr || overtimeCount == nullptr) {
        return E_POINTER;
    }
    // The failures of this open are reported by message boxes or not at all: the last-error
    // text stays as it was.
    if (!m_dataFile.Open(filename)) {
        CloseFile();
        return E_FAIL;
    }
    m_eyedatFile.reset(new (std::nothrow) CEyedatFile());
    if (m_eyedatFile == nullptr) {
        CloseFile();
        return E_OUTOFMEMORY;
    }
    m_fileName.assign(filename, SysStringLen(filename));
    if (!m_eyedatFile->Open(m_dataFile, NameMarksEyeHeadData(m_fileName))) {
        CloseFile();
        return E_FAIL;
    }
    m_dataFile.Close();
    m_updateRate = m_eyedatFile->m_updateRateHz;

    m_columns = &m_eyedatFile->m_columns;
    const std::vector<ZaltorItem>& items = m_columns->Items();
    std::vector<const OLECHAR*> names;
    names.reserve(kLeadingItems + 2 + items.size());
    names.push_back(OLESTR("segment"));
    names.push_back(OLESTR("video_field_#"));
    if (UseNewTimeFormat()) {
        names.push_back(OLESTR("time_secs"));
    } else {
        names.push_back(OLESTR("time"));
        names.push_back(OLESTR("total_secs"));
    }
    for (const ZaltorItem& item : items) names.push_back(item.name);

    SAFEARRAY* array = nullptr;
    const HRESULT hr = MakeItemNameArray(names.data(), names.size(), &array);
    if (FAILED(hr)) {
        CloseFile();
        return hr;
    }
    m_itemCount = static_cast<int32_t>(names.size());
    *segmentCount = m_eyedatFile->m_userSegmentCount;
    *itemNames = array;
    *itemCount = m_itemCount;
    *overtimeCount = 0;
    // No record is current until FindRecord.
    return S_OK;
}

HRESULT ReaderZaltorFormat::CloseFile()
{
    m_dataFile.Close();
    m_eyedatFile.reset();
    m_segmentNo = -1;
    m_recordNo = -1;
    m_itemCount = 0;
    m_fileName.clear();
    m_columns = nullptr;
    return S_OK;
}

// The segment stays owned by m_eyedatFile, so the pointer is good only until CloseFile. Callers
// test the pointer for null and pass the HRESULT on.
HRESULT ReaderZaltorFormat::FindSegment(LONG number, const CEyedatSegment** segment) const
{
    *segment = nullptr;
    if (m_eyedatFile == nullptr) return ReportFailure(OLESTR("File is not opened"));
    const auto& list = m_eyedatFile->m_segmentList;
    // The test against 1 is what stops number 0: as a size_t it is not above the list size, and 0
    // - 1 would wrap to a huge index.
    if (number < 1 || static_cast<size_t>(number) > list.size()) return ReportFailure(OLESTR("Cannot find segment"));
    *segment = list[static_cast<size_t>(number) - 1].get();
    return S_OK;
}

HRESULT ReaderZaltorFormat::FindRecord(LONG segment_number, LONG video_field_number)
{
    const CEyedatSegment* segment = nullptr;
    const HRESULT hr = FindSegment(segment_number, &segment);
    if (segment == nullptr) {
        m_segmentNo = -1;
        m_recordNo = -1;
        return hr;
    }
    // Numbers of 0 and below are found too; reading them fails.
    if (video_field_number <= segment->m_recordCount) {
        m_segmentNo = segment_number;
        m_recordNo = video_field_number;
        return S_OK;
    }
    // A search past the segment's records fails without a text: a client that searches on
    // until a search fails reads an empty text as the normal end.
    m_segmentNo = -1;
    m_recordNo = -1;
    return E_FAIL;
}

HRESULT ReaderZaltorFormat::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    if (dataItems == nullptr || itemCount == nullptr) return E_POINTER;
    // Without a current record the read fails and leaves the text alone, so the reason of a
    // failed search before it ("Cannot find segment") is still there to be taken.
    if (m_segmentNo < 0 || m_recordNo < 1) return E_FAIL;
    const CEyedatSegment* segment = nullptr;
    const HRESULT found = FindSegment(m_segmentNo, &segment);
    if (segment == nullptr) return found;
    // Past the segment's last record this is an empty record.
    size_t place = 0;
    const RecordBlock* block = segment->BlockOf(m_recordNo - 1, &place);
    const RecordColumns& columns = *m_columns;
    const std::vector<ZaltorItem>& items = columns.Items();
    // The bytes of the record's value in column, or null for an empty record.
    auto kept = [&](size_t column) -> const unsigned char* {
        return block != nullptr ? block->Column(column, columns) + place * columns.Width(column) : nullptr;
    };
    double time = 0.0;
    if (const unsigned char* bytes = kept(RecordColumns::kTimeColumn)) std::memcpy(&time, bytes, sizeof time);

    // The time items follow the time format of this read, so the record's length does too.
    const bool newTimeFormat = UseNewTimeFormat();
    const size_t count = kLeadingItems + TimeItemCount(newTimeFormat) + items.size();
    RecordArray record;
    HRESULT hr = record.Create(count);
    if (FAILED(hr)) return hr;
    size_t i = 0;
    record.SetI4(i++, m_segmentNo);
    record.SetI4(i++, m_recordNo);
    if (newTimeFormat) {
        record.SetR8(i++, SecondsFromFields(static_cast<double>(m_recordNo - 1), m_updateRate));
    } else {
        hr = record.SetTimeText(i++, time);
        if (FAILED(hr)) return hr;
        record.SetR8(i++, time);
    }
    for (size_t item = 0; item < items.size(); ++item) {
        const size_t column = columns.ColumnOfItem(item);
        SetKeptZaltorValue(record, i++, items[item], column != RecordColumns::kNoColumn ? kept(column) : nullptr);
    }

    *dataItems = record.Release();
    *itemCount = static_cast<LONG>(count);
    // Reading on keeps giving empty records; the number stops at the largest int32.
    if (m_recordNo < std::numeric_limits<int32_t>::max()) ++m_recordNo;
    return S_OK;
}

std::vector<VARTYPE> ReaderZaltorFormat::ItemTypes(bool newTimeFormat) const
{
    std::vector<VARTYPE> types = {VT_I4, VT_I4};
    if (newTimeFormat) {
        types.push_back(VT_R8);
    } else {
        types.push_back(VT_BSTR);
        types.push_back(VT_R8);
    }
    for (const ZaltorItem& item : m_columns->Items()) types.push_back(ZaltorValueType(item.kind));
    return types;
}

HRESULT ReaderZaltorFormat::ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure)
{
    *read = 0;
    *failure = RunFailure{};
    HRESULT hr = run.fromCurrent ? S_OK : FindRecord(run.segment, run.first);
    // A search of a segment the file has fails only past its records.
    if (FAILED(hr) && m_eyedatFile != nullptr && run.segment >= 1 &&
        static_cast<size_t>(run.segment) <= m_eyedatFile->m_segmentList.size()) {
        failure->stop = RunStop::OutsideRecords;
    }
    if (FAILED(hr) || run.count == 0) return hr;
    // What ReadDataRecord refuses, before anything is read.
    if (m_segmentNo < 0 || m_recordNo < 1) {
        failure->stop = m_segmentNo < 0 ? RunStop::NoCurrentRecord : RunStop::OutsideRecords;
        return E_FAIL;
    }
    if (m_segmentNo != run.segment) return S_OK;
    const CEyedatSegment* segment = nullptr;
    const HRESULT found = FindSegment(m_segmentNo, &segment);
    if (segment == nullptr) return found;

    const bool newTimeFormat = UseNewTimeFormat();
    const std::vector<VARTYPE> types = ItemTypes(newTimeFormat);
    std::vector<unsigned char*> rows(types.size());
    const RecordColumns& columns = *m_columns;
    const std::vector<ZaltorItem>& items = columns.Items();
    const size_t firstItem = kLeadingItems + TimeItemCount(newTimeFormat);
    // The records up to the last field, each numbered by its place.
    size_t count = run.count;
    const int64_t upToLast = static_cast<int64_t>(run.lastField) - m_recordNo + 1;
    if (upToLast < static_cast<int64_t>(count)) count = upToLast > 0 ? static_cast<size_t>(upToLast) : 0;
    while (*read < count) {
        const size_t left = count - *read;
        const size_t step = left < kBulkStepRows ? left : kBulkStepRows;
        if (FAILED(hr = sink.Reserve(types.data(), types.size(), step, 19))) return hr;
        for (size_t i = 0; i < types.size(); ++i) rows[i] = types[i] == VT_BSTR ? nullptr : sink.Rows(i);
        // The step in runs of records that one block holds, or of empty records past the
        // segment's last record, each item's values copied as the block keeps them.
        for (size_t r = 0; r < step;) {
            size_t place = 0;
            const RecordBlock* block = segment->BlockOf(m_recordNo - 1, &place);
            const size_t held = block != nullptr ? std::min(block->size() - place, step - r) : step - r;
            auto kept = [&](size_t column) {
                return block != nullptr ? block->Column(column, columns) + place * columns.Width(column) : nullptr;
            };
            for (size_t item = 0; item < items.size(); ++item) {
                unsigned char* column = rows[firstItem + item];
                const size_t from = columns.ColumnOfItem(item);
                if (from != RecordColumns::kNoColumn && block != nullptr) {
                    std::memcpy(column + r * columns.Width(from), kept(from), held * columns.Width(from));
                } else {
                    // A fixed value, or the values of empty records: the same in every row.
                    WithKeptZaltorValue(items[item], nullptr, [&](auto value) {
                        for (size_t k = 0; k < held; ++k) PutRow(column, r + k, value);
                    });
                }
            }
            const unsigned char* times = kept(RecordColumns::kTimeColumn);
            for (size_t k = 0; k < held; ++k, ++r) {
                PutRow(rows[0], r, static_cast<LONG>(m_segmentNo));
                PutRow(rows[1], r, static_cast<LONG>(m_recordNo));
                if (newTimeFormat) {
                    PutRow(rows[2], r, SecondsFromFields(static_cast<double>(m_recordNo - 1), m_updateRate));
                } else {
                    double time = 0.0;
                    if (times != nullptr) std::memcpy(&time, times + k * sizeof time, sizeof time);
                    OLECHAR text[20];
                    const int length = FormatTimeText(time, text);
                    sink.PutText(2, r, text, static_cast<size_t>(length));
                    PutRow(rows[3], r, time);
                }
                if (m_recordNo < std::numeric_limits<int32_t>::max()) ++m_recordNo;
            }
        }
        sink.Commit(step);
        *read += step;
    }
    return S_OK;
}

HRESULT ReaderZaltorFormat::GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                           double* stopTime, LONG* startVideoAnnotationCount,
                                           LONG* startVideoAnnotationCountRightEye)
{
    // Every output is required, even from a client that wants only one, and none is written before
    // this test passes.
    if (numberDataRecords == nullptr || startTime == nullptr || stopTime == nullptr ||
        startVideoAnnotationCount == nullptr || startVideoAnnotationCountRightEye == nullptr) {
        return E_POINTER;
    }
    const CEyedatSegment* found = nullptr;
    const HRESULT hr = FindSegment(segment, &found);
    if (found == nullptr) return hr;
    *numberDataRecords = found->m_recordCount;
    *startTime = found->m_startTime;
    *stopTime = found->m_stopTime;
    // 0 for files whose version carries no annotation count.
    *startVideoAnnotationCount = found->m_startVideoAnnotationCount;
    // The format has no right-eye annotation count.
    *startVideoAnnotationCountRightEye = 0;
    return S_OK;
}

// Does not look at m_eyedatFile, so unlike GetSegmentInfo it succeeds with no file open.
HRESULT ReaderZaltorFormat::GetOvertimeInfo(LONG, LONG* overtimeCount, LONG* segment, LONG* videoFieldCount,
                                            LONG* fileFieldCount)
{
    if (overtimeCount == nullptr || segment == nullptr || videoFieldCount == nullptr || fileFieldCount == nullptr) {
        return E_POINTER;
    }
    // The format has no overtime entries.
    *overtimeCount = 0;
    *segment = 0;
    *videoFieldCount = 0;
    *fileFieldCount = 0;
    return S_OK;
}

// Collects all eight texts first and fills headerData only when every one exists, so a failure
// leaves the client's structure as it was.
HRESULT ReaderZaltorFormat::GetFileInfo(KIVFile_HeaderData* headerData)
{
    if (headerData == nullptr) return E_POINTER;
    if (m_eyedatFile == nullptr) return ReportFailure(OLESTR("File is not opened"));
    const CEyedatFile& file = *m_eyedatFile;
    const std::string creationTime = CreationTimeText(file);
    // Starts as nulls so that the cleanup can free the whole array at any point: SysFreeString
    // ignores a null.
    BSTR texts[8] = {};
    // The name as the client passed it; the header's own texts are 8-bit, in the code page.
    texts[0] = SysAllocStringLen(m_fileName.data(), static_cast<UINT>(m_fileName.size()));
    HRESULT hr = texts[0] != nullptr ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = NarrowToBstr(file.m_systemName, &texts[1]);
    if (SUCCEEDED(hr)) {
        texts[2] = SysAllocString(file.m_isBinocular ? OLESTR("Binocular") : OLESTR("Monocular"));
        // The same test chose the items at the open, so this text agrees with the item list.
        texts[3] = SysAllocString(NameMarksEyeHeadData(m_fileName) ? OLESTR("EHD") : OLESTR("EYD"));
        // The format has no units: empty texts, never null.
        texts[4] = SysAllocString(OLESTR(""));
        texts[5] = SysAllocString(OLESTR(""));
        if (texts[2] == nullptr || texts[3] == nullptr || texts[4] == nullptr || texts[5] == nullptr) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) hr = NarrowToBstr(file.m_description, &texts[6]);
    if (SUCCEEDED(hr)) hr = NarrowToBstr(creationTime.c_str(), &texts[7]);
    if (FAILED(hr)) {
        for (BSTR text : texts) SysFreeString(text);
        return hr;
    }
    // From here the texts belong to headerData, and nothing after this can fail.
    headerData->eyedat_file_name = texts[0];
    headerData->version = VersionNumber(file.m_version);
    headerData->system_type = texts[1];
    headerData->monocular_or_binocular = texts[2];
    headerData->eyd_or_ehd = texts[3];
    headerData->update_rate = file.m_updateRateHz;
    headerData->distance_units = texts[4];
    headerData->angle_units = texts[5];
    headerData->user_description = texts[6];
    headerData->creation_time = texts[7];
    headerData->number_of_segments = file.m_userSegmentCount;
    headerData->number_of_overtimes = 0;
    return S_OK;
}
