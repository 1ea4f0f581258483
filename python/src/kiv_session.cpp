/*
 * Opens one data file through the library and serves its header, segments, overtimes, video
 * details and records to the binding. A session owns the file object and builds the client layer's
 * recording on it; nearly every request goes through one or the other. The library's state is
 * shared by the process, so calls run under a single mutex, and message boxes raised meanwhile
 * land in a list that the next taker empties. Each read raises the session's generation number, by
 * which an older record walk can tell that the file's read position is no longer its own. A walk
 * gives records one at a time or fills a whole column table in runs.
 */
#include "kiv_session.h"

#include <kiv_platform_ext.h>

#include <utility>

#include "bulk_read.h"
#include "bulk_runs.h"
#include "column_builder.h"
#include "kiv_file.h"

namespace kivpy {

namespace {

std::mutex g_libraryMutex;
std::once_flag g_handlerInstalled;
// Filled only while g_libraryMutex is held: the library shows its boxes from inside the calls
// that this package makes under the lock.
std::vector<std::u16string> g_messageBoxes;

// Answers IDOK as if a user had confirmed the box, so the library carries on without waiting.
// Exceptions are stopped here because the caller is the library, in the middle of one of its own
// calls.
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

// The line break goes in only once something has been written: "a" and "b" give "a\nb", while an
// empty first text adds no leading break.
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

[[noreturn]] void ThrowTypeMismatch(const std::u16string& item, VARTYPE found)
{
    throw LibraryFailure("ReadDataRecord", E_UNEXPECTED, u"item \"" + item + u"\" has the VARIANT type " + TypeName(found),
                         u"");
}

}  // namespace

namespace {

// The reason is the library's error text, else the message box text, else one that StepReason
// derives from the context. That last step reads the context, so the operation and HRESULT are
// filled in first.
kivclient::FailureContext ContextOf(std::string operation, HRESULT hr, std::u16string text, std::u16string messageBox)
{
    kivclient::FailureContext context;
    context.operation = std::move(operation);
    context.hresult = hr;
    context.reason = text.empty() ? std::move(messageBox) : std::move(text);
    if (context.reason.empty()) context.reason = kivclient::StepReason(context);
    return context;
}

}  // namespace

LibraryFailure::LibraryFailure(std::string operation, HRESULT hr, std::u16string text, std::u16string messageBox)
    : kivclient::Failure(kivclient::FailureKind::Library,
                         ContextOf(std::move(operation), hr, std::move(text), std::move(messageBox)))
{
}

// The mutex is not recursive: a caller that already holds the lock must use the methods that don't
// take it, or it blocks on itself. The handler is installed under the lock at the first call and
// stays for the life of the process.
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
    // The length comes from the BSTR itself, so embedded null characters are kept. The text is
    // copied; the caller still frees the BSTR.
    return std::u16string(text, SysStringLen(text));
}

RecordArray& RecordArray::operator=(RecordArray&& other) noexcept
{
    // Without this check, assigning an array to itself would destroy it and then lose the pointer.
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

// The pointer stays valid only as long as this object holds the array. The count is the upper
// bound plus one, as the lower bound must be 0: bounds 0 to 11 give 12, and an empty array with
// upper bound -1 gives 0. On a null return the count is 0.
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
    // Declared before the lock on purpose: if opening throws, the lock is released first, and then
    // the session's destructor can take it again in Close. The other order would deadlock.
    std::shared_ptr<Session> session(new Session());
    session->m_newTimeFormat = newTimeFormat;
    session->m_path = path;
    auto lock = LockLibrary();
    // Drops texts left by earlier calls, so that the messages of this open are its own.
    TakeMessageBoxes();
    CKIVFile* file = nullptr;
    HRESULT hr = CKIVFile::Create(&file);
    // A success code with no object is reported as E_POINTER, so the failure never carries a
    // success HRESULT.
    if (FAILED(hr) || file == nullptr) throw LibraryFailure("CreateInstance", FAILED(hr) ? hr : E_POINTER, u"", u"");
    // Stored before the recording is built, so that a failed open still closes and releases the
    // file object through the destructor.
    session->m_file = file;
    kivclient::OpenOptions options;
    options.newTimeFormat = newTimeFormat;
    options.rate = rate;
    // The Zaltor reader gives its reasons in message boxes, which are collected meanwhile.
    session->m_recording = std::make_unique<kivclient::Recording>(file, path, options,
                                                                  [] { return Joined(TakeMessageBoxes()); });
    session->m_items = session->m_recording->Items();
    session->m_segmentCount = session->m_recording->SegmentCount();
    session->m_overtimeCount = session->m_recording->OvertimeCount();
    session->m_recordsCarryField = session->m_recording->CarriesField();
    session->m_openMessages = TakeMessageBoxes();
    return session;
}

Session::~Session()
{
    Close();
}

void Session::Close()
{
    // Makes a second Close do nothing, which the destructor relies on after an explicit one.
    if (m_file == nullptr) return;
    auto lock = LockLibrary();
    // The recording was built on the file object, so it goes before that object is closed and
    // released.
    m_recording.reset();
    m_file->CloseFile();
    m_file->Release();
    m_file = nullptr;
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
    Recording().Fail(operation, hr);
}

kivclient::Recording& Session::Recording()
{
    Checked();
    return *m_recording;
}

// Needed before reading, since the format is process-wide and another session may have set a
// different one.
void Session::UseTimeFormat()
{
    Checked()->SetTimeFormat(m_newTimeFormat ? VARIANT_TRUE : VARIANT_FALSE);
}

HeaderInfo Session::Header()
{
    auto lock = LockLibrary();
    HeaderInfo info;
    const HRESULT hr = kivclient::ReadHeader(Checked(), info, kivclient::NameAs::FileName);
    if (FAILED(hr)) Fail("GetFileInfo", hr);
    return info;
}

// For callers that already hold the lock, such as the loop in Segments.
SegmentInfo Session::SegmentLocked(LONG segment)
{
    return Recording().Segment(segment);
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
    return Recording().Overtimes();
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
    // Empties the library's error text, so that a later failure is not explained by this one.
    TakeLastError(file);
    return false;
}

HRESULT Session::ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure)
{
    // Called for its check alone: the bulk read belongs to the concrete class, not to the
    // interface pointer that Checked returns.
    Checked();
    return m_file->ReadRecords(run, sink, read, failure);
}

// Tries the segments in order and takes the types from the first record that can be read; segments
// that fail, are empty or give an array of another shape are passed over.
std::vector<VARTYPE> Session::ProbeTypes()
{
    auto lock = LockLibrary();
    // The probe moves the file's read position, so walks already under way must become stale.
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

// The initialisers run in the order the members are declared, so the session is in place before
// the generation and the cursor are taken from it. Starting a walk makes the session's earlier
// walks stale.
RecordWalk::RecordWalk(std::shared_ptr<Session> session, const Window& window)
    : m_session(std::move(session)), m_window(window), m_generation(m_session->StartRead()),
      m_cursor(std::make_unique<kivclient::SegmentCursor>(m_session->Recording(), window))
{
}

RecordWalk::~RecordWalk() = default;

bool RecordWalk::Stale() const
{
    return !m_session->IsOpen() || m_session->Generation() != m_generation;
}

bool RecordWalk::Next(RecordArray& record)
{
    // Built at the first call, so a walk used only for the bulk read never makes one.
    if (!m_walk) m_walk = std::make_unique<kivclient::RecordWalk>(m_session->Recording(), m_window);
    if (!m_walk->Next()) return false;
    // The assignment destroys the record held before, so pointers obtained from its Values are no
    // longer valid.
    record = RecordArray(m_walk->TakeRecord());
    return true;
}

void RecordWalk::ReadAllInto(ColumnTable& table, unsigned threads, size_t piece, const std::function<void()>& between)
{
    // The whole walk runs under one hold of the library lock, so the time format set here
    // holds for all of it.
    m_session->UseTimeFormat();
    const auto readRun = [&](const RecordRun& run) {
        kivclient::RunRead result;
        result.hr = m_session->ReadRecords(run, table, &result.read, &result.failure);
        // Column 1 is the field number in records that carry their place. It is looked up only
        // after a run that gave records, as otherwise the table's last row would belong to an
        // earlier run.
        LONG last = 0;
        if (result.read > 0 && table.LastLong(1, &last)) result.lastField = last;
        return result;
    };
    kivclient::RunHooks hooks;
    // Before each segment as well: a file of many short segments has no second run in any.
    hooks.beforeSegment = between;
    hooks.betweenRuns = between;
    // A value of the wrong type ends a run as a failed read; throwing here names the item and its
    // type instead of the general failure that would follow.
    hooks.beforeFail = [&](LONG, int64_t) {
        if (table.Mismatch()) ThrowTypeMismatch(table.Name(table.MismatchItem()), table.MismatchType());
    };
    kivclient::ReadInRuns(m_session->Recording(), *m_cursor, threads, piece, readRun, hooks);
}

}  // namespace kivpy
