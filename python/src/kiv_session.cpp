#include "kiv_session.h"

#include <kiv_platform_ext.h>

#include <utility>

#include "bulk_read.h"
#include "column_builder.h"
#include "kiv_file.h"

namespace kivpy {

namespace {

std::mutex g_libraryMutex;
std::once_flag g_handlerInstalled;
// Filled only while g_libraryMutex is held: the library shows its boxes from inside the calls
// that this package makes under the lock.
std::vector<std::u16string> g_messageBoxes;

int CollectMessageBox(void*, LPCWSTR text, LPCWSTR, UINT)
{
    std::u16string message;
    if (text != nullptr) message = text;
    try {
        g_messageBoxes.push_back(std::move(message));
    } catch (...) {
        // A message that cannot be kept is lost; the call's HRESULT still reports the failure.
    }
    return IDOK;
}

std::u16string Joined(const std::vector<std::u16string>& texts)
{
    std::u16string out;
    for (const std::u16string& text : texts) {
        if (!out.empty()) out += u'\n';
        out += text;
    }
    return out;
}

// GetLastError hands out the module-wide text and empties it.
std::u16string TakeLastError(IKIVFile* file)
{
    BSTR text = nullptr;
    file->GetLastError(&text);
    std::u16string out = TextOf(text);
    SysFreeString(text);
    return out;
}

class Bstr {
public:
    explicit Bstr(const std::u16string& text)
        : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_text; }

private:
    BSTR m_text;
};

std::vector<std::u16string> NamesOf(SAFEARRAY* names, LONG itemCount)
{
    std::vector<std::u16string> out;
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (names == nullptr || SafeArrayGetDim(names) != 1 || FAILED(SafeArrayGetVartype(names, &vt)) ||
        vt != VT_BSTR || FAILED(SafeArrayGetLBound(names, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(names, 1, &upper)) || lower != 0 || upper + 1 != itemCount) {
        throw LibraryFailure("OpenFileForReading", E_UNEXPECTED,
                             u"the item names are not an array of itemCount texts from 0", u"");
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(names, &data))) {
        throw LibraryFailure("OpenFileForReading", E_UNEXPECTED, u"the item names cannot be accessed", u"");
    }
    const BSTR* texts = static_cast<const BSTR*>(data);
    out.reserve(static_cast<size_t>(itemCount));
    for (LONG i = 0; i < itemCount; ++i) out.push_back(TextOf(texts[i]));
    SafeArrayUnaccessData(names);
    return out;
}

[[noreturn]] void ThrowTypeMismatch(const std::u16string& item, VARTYPE found)
{
    throw LibraryFailure("ReadDataRecord", E_UNEXPECTED, u"item \"" + item + u"\" has the VARIANT type " + TypeName(found),
                         u"");
}

}  // namespace

LibraryFailure::LibraryFailure(std::string operation, HRESULT hr, std::u16string text, std::u16string messageBox)
    : std::runtime_error(operation), m_operation(std::move(operation)), m_hr(hr), m_text(std::move(text)),
      m_messageBox(std::move(messageBox))
{
}

std::unique_lock<std::mutex> LockLibrary()
{
    std::unique_lock<std::mutex> lock(g_libraryMutex);
    std::call_once(g_handlerInstalled, [] { KivPlatformSetMessageBoxHandler(CollectMessageBox, nullptr); });
    return lock;
}

std::vector<std::u16string> TakeMessageBoxes()
{
    std::vector<std::u16string> out;
    out.swap(g_messageBoxes);
    return out;
}

std::u16string TextOf(BSTR text)
{
    if (text == nullptr) return std::u16string();
    return std::u16string(text, SysStringLen(text));
}

RecordArray& RecordArray::operator=(RecordArray&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_array = other.m_array;
        other.m_array = nullptr;
    }
    return *this;
}

void RecordArray::Reset()
{
    if (m_array != nullptr) SafeArrayDestroy(m_array);
    m_array = nullptr;
}

const VARIANT* RecordArray::Values(LONG* count) const
{
    *count = 0;
    if (m_array == nullptr || SafeArrayGetDim(m_array) != 1) return nullptr;
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetVartype(m_array, &vt)) || vt != VT_VARIANT || FAILED(SafeArrayGetLBound(m_array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(m_array, 1, &upper)) || lower != 0) {
        return nullptr;
    }
    // The array is ours alone until it is destroyed, so its elements are read in place.
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(m_array, &data))) return nullptr;
    SafeArrayUnaccessData(m_array);
    *count = upper + 1;
    return static_cast<const VARIANT*>(data);
}

std::shared_ptr<Session> Session::Open(const std::u16string& path, bool newTimeFormat, std::optional<double> rate)
{
    std::shared_ptr<Session> session(new Session());
    session->m_newTimeFormat = newTimeFormat;
    auto lock = LockLibrary();
    TakeMessageBoxes();
    IKIVFile* file = nullptr;
    HRESULT hr = CKIVFile::CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&file));
    if (FAILED(hr) || file == nullptr) throw LibraryFailure("CreateInstance", FAILED(hr) ? hr : E_POINTER, u"", u"");
    session->m_file = file;
    session->m_object = static_cast<CKIVFile*>(file);
    // A text left by an earlier call must not pass for the reason of this open.
    TakeLastError(file);
    session->UseTimeFormat();

    Bstr name(path);
    if (name.get() == nullptr && !path.empty()) throw LibraryFailure("OpenFileForReading", E_OUTOFMEMORY, u"", u"");
    LONG segmentCount = 0, itemCount = 0, overtimeCount = 0;
    SAFEARRAY* names = nullptr;
    hr = file->OpenFileForReading(name.get(), &segmentCount, &names, &itemCount, &overtimeCount);
    if (FAILED(hr)) session->Fail("OpenFileForReading", hr);
    try {
        session->m_items = NamesOf(names, itemCount);
    } catch (...) {
        if (names != nullptr) SafeArrayDestroy(names);
        throw;
    }
    SafeArrayDestroy(names);
    session->m_segmentCount = segmentCount;
    session->m_overtimeCount = overtimeCount;
    const auto& items = session->m_items;
    session->m_recordsCarryField = items.size() >= 2 && items[0] == u"segment" && items[1] == u"video_field_#";
    if (rate) {
        hr = file->SetExactUpdateRate(*rate);
        if (FAILED(hr)) session->Fail("SetExactUpdateRate", hr);
    }
    session->m_openMessages = TakeMessageBoxes();
    return session;
}

Session::~Session()
{
    Close();
}

void Session::Close()
{
    if (m_file == nullptr) return;
    auto lock = LockLibrary();
    m_file->CloseFile();
    m_file->Release();
    m_file = nullptr;
    m_object = nullptr;
    ++m_generation;
    TakeMessageBoxes();
}

IKIVFile* Session::Checked()
{
    if (m_file == nullptr) throw std::invalid_argument("I/O operation on a closed file");
    return m_file;
}

void Session::Fail(const char* operation, HRESULT hr)
{
    std::u16string text = m_file != nullptr ? TakeLastError(m_file) : std::u16string();
    throw LibraryFailure(operation, hr, std::move(text), Joined(TakeMessageBoxes()));
}

void Session::UseTimeFormat()
{
    Checked()->SetTimeFormat(m_newTimeFormat ? VARIANT_TRUE : VARIANT_FALSE);
}

HeaderInfo Session::Header()
{
    auto lock = LockLibrary();
    KIVFile_HeaderData data = {};
    HRESULT hr = Checked()->GetFileInfo(&data);
    if (FAILED(hr)) Fail("GetFileInfo", hr);
    HeaderInfo info;
    info.eyedat_file_name = TextOf(data.eyedat_file_name);
    info.version = data.version;
    info.system_type = TextOf(data.system_type);
    info.monocular_or_binocular = TextOf(data.monocular_or_binocular);
    info.eyd_or_ehd = TextOf(data.eyd_or_ehd);
    info.update_rate = data.update_rate;
    info.distance_units = TextOf(data.distance_units);
    info.angle_units = TextOf(data.angle_units);
    info.user_description = TextOf(data.user_description);
    info.creation_time = TextOf(data.creation_time);
    info.number_of_segments = data.number_of_segments;
    info.number_of_overtimes = data.number_of_overtimes;
    for (BSTR text : {data.eyedat_file_name, data.system_type, data.monocular_or_binocular, data.eyd_or_ehd,
                      data.distance_units, data.angle_units, data.user_description, data.creation_time}) {
        SysFreeString(text);
    }
    return info;
}

SegmentInfo Session::SegmentLocked(LONG segment)
{
    SegmentInfo info;
    info.segment = segment;
    HRESULT hr = Checked()->GetSegmentInfo(segment, &info.numberDataRecords, &info.startTime, &info.stopTime,
                                           &info.startVideoAnnotationCount, &info.startVideoAnnotationCountRightEye);
    if (FAILED(hr)) Fail("GetSegmentInfo", hr);
    return info;
}

std::vector<SegmentInfo> Session::Segments()
{
    auto lock = LockLibrary();
    std::vector<SegmentInfo> out;
    for (LONG s = 1; s <= m_segmentCount; ++s) out.push_back(SegmentLocked(s));
    return out;
}

std::vector<OvertimeInfo> Session::OvertimesLocked()
{
    std::vector<OvertimeInfo> out;
    for (LONG n = 1; n <= m_overtimeCount; ++n) {
        OvertimeInfo info;
        info.overtimeNo = n;
        HRESULT hr = Checked()->GetOvertimeInfo(n, &info.overtimeCount, &info.segment, &info.videoFieldCount,
                                                &info.fileFieldCount);
        if (FAILED(hr)) Fail("GetOvertimeInfo", hr);
        out.push_back(info);
    }
    return out;
}

std::vector<OvertimeInfo> Session::Overtimes()
{
    auto lock = LockLibrary();
    return OvertimesLocked();
}

VideoInfo Session::Video()
{
    auto lock = LockLibrary();
    VARIANT_BOOL isCsv = VARIANT_FALSE;
    BSTR videoFile = nullptr;
    VideoInfo info;
    HRESULT hr = Checked()->GetVideoFileInfo(&isCsv, &videoFile, &info.startRecord);
    if (FAILED(hr)) Fail("GetVideoFileInfo", hr);
    info.isCsvFile = isCsv != VARIANT_FALSE;
    info.videoFile = TextOf(videoFile);
    SysFreeString(videoFile);
    return info;
}

bool Session::TryFindRecord(LONG segment, LONG field)
{
    IKIVFile* file = Checked();
    const HRESULT hr = file->FindRecord(segment, field);
    if (SUCCEEDED(hr)) return true;
    TakeLastError(file);
    return false;
}

LONG Session::FieldOfTime(LONG segment, LONG timeMs, bool* found)
{
    IKIVFile* file = Checked();
    // FindRecordByTime stores the field it computed also when the search then fails (a time
    // beyond the segment's end), and that field is what a window needs.
    LONG field = 0;
    const HRESULT hr = file->FindRecordByTime(segment, timeMs, &field);
    *found = SUCCEEDED(hr);
    if (!*found) TakeLastError(file);
    return field;
}

BulkRecordReader& Session::BulkReader()
{
    Checked();
    BulkRecordReader* reader = m_object->OpenBulkReader();
    if (reader == nullptr) throw LibraryFailure("ReadDataRecord", E_UNEXPECTED, u"the file object holds no reader", u"");
    return *reader;
}

RecordArray Session::ReadRecord()
{
    UseTimeFormat();
    SAFEARRAY* values = nullptr;
    LONG itemCount = 0;
    HRESULT hr = Checked()->ReadDataRecord(&values, &itemCount);
    if (FAILED(hr)) Fail("ReadDataRecord", hr);
    return RecordArray(values);
}

std::vector<VARTYPE> Session::ProbeTypes()
{
    auto lock = LockLibrary();
    StartRead();
    std::vector<VARTYPE> types;
    for (LONG s = 1; s <= m_segmentCount; ++s) {
        LONG records = 0, annotation = 0, annotationRight = 0;
        double start = 0, stop = 0;
        if (FAILED(Checked()->GetSegmentInfo(s, &records, &start, &stop, &annotation, &annotationRight))) {
            TakeLastError(m_file);
            continue;
        }
        if (records <= 0 || !TryFindRecord(s, 1)) continue;
        UseTimeFormat();
        SAFEARRAY* values = nullptr;
        LONG itemCount = 0;
        if (FAILED(m_file->ReadDataRecord(&values, &itemCount))) {
            TakeLastError(m_file);
            continue;
        }
        RecordArray record(values);
        LONG count = 0;
        const VARIANT* v = record.Values(&count);
        if (v == nullptr) continue;
        for (LONG i = 0; i < count; ++i) types.push_back(v[i].vt);
        break;
    }
    TakeMessageBoxes();
    return types;
}

RecordWalk::RecordWalk(std::shared_ptr<Session> session, const Window& window)
    : m_session(std::move(session)), m_window(window), m_generation(m_session->StartRead())
{
    if (m_window.segment) {
        m_segments.push_back(*m_window.segment);
    } else {
        for (LONG s = 1; s <= m_session->SegmentCount(); ++s) m_segments.push_back(s);
    }
    // Asking for every segment first fails early on a segment the file lacks and gives the
    // number of records the walk can give at most.
    std::vector<OvertimeInfo> overtimes;
    if (m_window.startMs && m_session->RecordsCarryField()) overtimes = m_session->OvertimesLocked();
    for (LONG s : m_segments) {
        const SegmentInfo info = m_session->SegmentLocked(s);
        const int64_t records = info.numberDataRecords > 0 ? info.numberDataRecords : 0;
        m_upperBound += records;
        // A segment's records carry the fields 1 to its record count plus its lost fields.
        int64_t lastField = records;
        for (const OvertimeInfo& loss : overtimes) {
            if (loss.segment == s && loss.overtimeCount > 0) lastField += loss.overtimeCount;
        }
        m_lastFields.push_back(lastField);
    }
}

bool RecordWalk::Stale() const
{
    return !m_session->IsOpen() || m_session->Generation() != m_generation;
}

bool RecordWalk::EnterSegment(LONG segment)
{
    Session& session = *m_session;
    const size_t place = m_nextSegment - 1;
    const SegmentInfo info = session.SegmentLocked(segment);
    const int64_t records = info.numberDataRecords;
    if (records <= 0) return false;
    m_segment = segment;
    m_endField.reset();
    m_lastField = m_lastFields[place];
    bool found = false;
    if (m_window.endMs) m_endField = session.FieldOfTime(segment, *m_window.endMs, &found);
    int64_t start = 1;
    if (m_window.startMs) {
        start = session.FieldOfTime(segment, *m_window.startMs, &found);
        if (start < 1) {
            // The window opens before the segment's first record.
            start = 1;
            if (!session.TryFindRecord(segment, 1)) session.Fail("FindRecord", E_FAIL);
        } else if (!found) {
            return false;  // it opens after the segment's last record
        }
    } else if (!session.TryFindRecord(segment, 1)) {
        session.Fail("FindRecord", E_FAIL);
    }
    if (m_endField && *m_endField <= start) return false;
    if (session.RecordsCarryField()) {
        // From the first record the segment is read by its count; from a later field the
        // count is only a bound, and the fields and the segment number tell where it ends.
        m_readsLeft = records;
        if (start == 1) m_lastField = INT64_MAX;
    } else {
        // Without a field item the records are numbered by their place, as FindRecord counts.
        m_readsLeft = records - start + 1;
        m_position = start;
    }
    return m_readsLeft > 0;
}

bool RecordWalk::Next(RecordArray& record)
{
    for (;;) {
        if (!m_inSegment) {
            if (m_nextSegment >= m_segments.size()) return false;
            const LONG segment = m_segments[m_nextSegment++];
            m_inSegment = EnterSegment(segment);
            continue;
        }
        if (m_readsLeft <= 0) {
            m_inSegment = false;
            continue;
        }
        int64_t field = 0;
        if (m_session->RecordsCarryField()) {
            record = m_session->ReadRecord();
            --m_readsLeft;
            LONG count = 0;
            const VARIANT* v = record.Values(&count);
            if (v != nullptr && count >= 2 && v[0].vt == VT_I4 && v[1].vt == VT_I4) {
                // A read that went on into the next segment ends this one.
                if (v[0].lVal != m_segment || v[1].lVal > m_lastField) {
                    m_inSegment = false;
                    record.Reset();
                    continue;
                }
                field = v[1].lVal;
                // The segment's last field: reading on would cross its end block, and after the
                // last segment meet the end of the record area.
                if (field >= m_lastField) m_readsLeft = 0;
            }
        } else {
            // Without a field item the records are numbered by their place, and each is found
            // by its number, so lines that the file does not count as records stay out.
            field = m_position++;
            if (!m_endField || field < *m_endField) {
                if (!m_session->TryFindRecord(m_segment, static_cast<LONG>(field))) m_session->Fail("FindRecord", E_FAIL);
                record = m_session->ReadRecord();
            }
            --m_readsLeft;
        }
        if (m_endField && field >= *m_endField) {
            m_inSegment = false;
            record.Reset();
            continue;
        }
        return true;
    }
}

void RecordWalk::ReadAllInto(ColumnTable& table, unsigned threads, size_t piece, const std::function<void()>& between)
{
    // The whole walk runs under one hold of the library lock, so the time format set here
    // holds for all of it.
    m_session->UseTimeFormat();
    BulkRecordReader& reader = m_session->BulkReader();
    while (m_nextSegment < m_segments.size()) {
        const LONG segment = m_segments[m_nextSegment++];
        if (!EnterSegment(segment)) continue;
        // The records that Next would give one by one: from the window's first, by the count,
        // up to the segment's last field and before the window's end field. A file whose
        // records carry their field reads on from where EnterSegment has found the first.
        RecordRun run;
        run.segment = segment;
        run.threads = threads;
        const bool carriesField = m_session->RecordsCarryField();
        run.fromCurrent = carriesField;
        int64_t first = m_position;
        int64_t count = m_readsLeft;
        int64_t lastField = m_lastField;
        if (!carriesField && m_endField && *m_endField - first < count) count = *m_endField - first;
        if (m_endField && *m_endField - 1 < lastField) lastField = *m_endField - 1;
        run.lastField = lastField < INT32_MAX ? static_cast<LONG>(lastField) : INT32_MAX;
        while (count > 0) {
            run.first = static_cast<LONG>(first);
            run.count = static_cast<size_t>(count < static_cast<int64_t>(piece) ? count : static_cast<int64_t>(piece));
            size_t read = 0;
            const HRESULT hr = reader.ReadRecords(run, table, &read);
            if (FAILED(hr)) {
                if (table.Mismatch()) ThrowTypeMismatch(table.Name(table.MismatchItem()), table.MismatchType());
                m_session->Fail("ReadDataRecord", hr);
            }
            count -= static_cast<int64_t>(read);
            // A run that stops short has met the segment's end or its last field.
            if (read < run.count) break;
            first += static_cast<int64_t>(read);
            if (count > 0) between();
        }
    }
    m_inSegment = false;
}

}  // namespace kivpy
