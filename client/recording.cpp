/*
 * Opens one data file through a caller's IKIVFile pointer, keeps what the open returned, and turns
 * failed calls into thrown Failures that carry a readable reason. The constructor checks the rate,
 * clears stale error text, sets the time format, opens, copies the item names, stamps the file and
 * only then sets an exact rate. Failed queries go through Fail or FailRead, which take the
 * library's text and meet in Throw, where the reason is chosen. That choice rests on the stamp
 * from the open, so a file altered since then is reported as such before other explanations are
 * tried.
 */
#include "recording.h"

#include <cfloat>
#include <cmath>

#include "bulk_read.h"
#include "header_text.h"
#include "owned_bstr.h"

namespace kivclient {

namespace {

std::u16string TextOf(BSTR text)
{
    // A null BSTR is the conventional form of an empty text. The explicit length keeps characters
    // after an embedded null, which a copy up to the terminator would lose.
    return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
}

// The names of an item-name array: one dimension from 0, itemCount texts; false otherwise.
bool NamesOf(SAFEARRAY* names, LONG itemCount, std::vector<std::u16string>& out)
{
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = -1;
    // The element type must be proved before the data is read as BSTR pointers, and the bounds
    // before itemCount is used as the loop limit. Three names need bounds 0 to 2; an empty array
    // has upper bound -1, which agrees with an itemCount of 0 and passes.
    if (names == nullptr || SafeArrayGetDim(names) != 1 || FAILED(SafeArrayGetVartype(names, &vt)) || vt != VT_BSTR ||
        FAILED(SafeArrayGetLBound(names, 1, &lower)) || FAILED(SafeArrayGetUBound(names, 1, &upper)) || lower != 0 ||
        upper + 1 != itemCount) {
        return false;
    }
    void* data = nullptr;
    // The array stays locked while its texts are read in place; the strings put in out are copies,
    // so the caller may destroy the array afterwards.
    if (FAILED(SafeArrayAccessData(names, &data))) return false;
    const BSTR* texts = static_cast<const BSTR*>(data);
    out.reserve(static_cast<size_t>(itemCount));
    for (LONG i = 0; i < itemCount; ++i) out.push_back(TextOf(texts[i]));
    SafeArrayUnaccessData(names);
    return true;
}

}  // namespace

Recording::Recording(IKIVFile* file, std::u16string path, const OpenOptions& options, ReasonSource otherReasons)
    : m_file(file), m_path(std::move(path)), m_otherReasons(std::move(otherReasons)),
      m_newTimeFormat(options.newTimeFormat), m_exactRate(options.rate)
{
    // Times are (number - 1) / rate plus a segment's start, the numbers 32-bit: a rate so small
    // that 2^33 / rate passes the largest double would give records the time inf.
    constexpr double kSmallestRate = 8589934592.0 / DBL_MAX;
    // The comparison turns away zero and negative rates, isfinite NaN and infinity. This runs
    // before the file is opened, so a refused rate leaves nothing to close.
    if (m_exactRate && !(std::isfinite(*m_exactRate) && *m_exactRate >= kSmallestRate)) {
        FailUsage(m_path, "SetExactUpdateRate",
                  u"the rate must be a finite number of records per second of at least 4.8e-299, at which every "
                  u"record's time is a finite number of seconds");
    }
    // A text left by an earlier call must not pass for the reason of this open.
    TakeLastError();
    UseTimeFormat();
    OwnedBstr name(m_path);
    // An empty path may go on with a null BSTR, since null then means the same text; for any other
    // path a null means that the allocation failed.
    if (name.get() == nullptr && !m_path.empty()) Fail("OpenFileForReading", E_OUTOFMEMORY, {}, {}, FailureKind::Library);
    SAFEARRAY* names = nullptr;
    LONG itemCount = 0;
    const HRESULT hr = m_file->OpenFileForReading(name.get(), &m_segmentCount, &names, &itemCount, &m_overtimeCount);
    if (FAILED(hr)) {
        // A failed open may still have filled names, and the array belongs to this side once it is
        // handed out.
        if (names != nullptr) SafeArrayDestroy(names);
        Fail("OpenFileForReading", hr, {}, {}, ClassifyOpenFailure(m_path));
    }
    const bool shaped = NamesOf(names, itemCount, m_items);
    if (names != nullptr) SafeArrayDestroy(names);
    if (!shaped) {
        // Throwing from a constructor leaves no Recording behind, so the file opened here is
        // closed first. The IKIVFile pointer itself is not released: it stays the caller's.
        m_file->CloseFile();
        FailureContext context;
        context.path = m_path;
        context.operation = "OpenFileForReading";
        context.hresult = E_UNEXPECTED;
        context.reason = u"the item names are not an array of itemCount texts from 0";
        throw Failure(FailureKind::Library, std::move(context));
    }
    // Taken only after a successful open; ChangeSince compares the file with this stamp in Throw
    // and CheckUnchanged.
    m_openedStamp = StampOf(m_path);
    // The size test comes first so that a file with fewer than two items never has index 1 read.
    m_carriesField = m_items.size() >= 2 && m_items[0] == u"segment" && m_items[1] == u"video_field_#";
    if (m_exactRate) {
        const HRESULT set = m_file->SetExactUpdateRate(*m_exactRate);
        if (FAILED(set)) {
            m_file->CloseFile();
            Fail("SetExactUpdateRate", set, {}, {}, FailureKind::Library);
        }
    }
}

double Recording::FileRate()
{
    // The header is read once and its rate kept. A failed read throws before anything is stored,
    // so a later call reads again.
    if (!m_fileRate) {
        HeaderText header;
        const HRESULT hr = ReadHeader(m_file, header);
        if (FAILED(hr)) Fail("GetFileInfo", hr);
        m_fileRate = static_cast<double>(header.update_rate);
    }
    return *m_fileRate;
}

double Recording::Rate()
{
    // With an exact rate the header is not read at all, so a file whose header gives no rate can
    // still be used.
    if (!m_rate) m_rate = m_exactRate ? *m_exactRate : FileRate();
    // Written as a negated comparison so that NaN is refused along with 0 and negative rates. The
    // value is already cached, so later calls are refused again without another header read.
    if (!(*m_rate > 0)) {
        FailUsage(m_path, "GetFileInfo",
                  u"the file gives no record rate above 0, so no time can be placed; give the exact rate");
    }
    return *m_rate;
}

void Recording::UseTimeFormat()
{
    // VARIANT_TRUE is -1, not 1, so the bool is translated rather than passed as it is.
    m_file->SetTimeFormat(m_newTimeFormat ? VARIANT_TRUE : VARIANT_FALSE);
}

SegmentInfo Recording::Segment(LONG segment)
{
    SegmentInfo info;
    info.segment = segment;
    const HRESULT hr = m_file->GetSegmentInfo(segment, &info.numberDataRecords, &info.startTime, &info.stopTime,
                                              &info.startVideoAnnotationCount, &info.startVideoAnnotationCountRightEye);
    if (FAILED(hr)) Fail("GetSegmentInfo", hr, segment);
    return info;
}

OvertimeInfo Recording::Overtime(LONG overtimeNo)
{
    OvertimeInfo info;
    info.overtimeNo = overtimeNo;
    const HRESULT hr = m_file->GetOvertimeInfo(overtimeNo, &info.overtimeCount, &info.segment, &info.videoFieldCount,
                                               &info.fileFieldCount);
    // The segment would have come from the call that failed, so only the overtime number can say
    // where; the kind is spelled out just to reach that last parameter.
    if (FAILED(hr)) Fail("GetOvertimeInfo", hr, std::nullopt, std::nullopt, FailureKind::Damaged, overtimeNo);
    return info;
}

std::vector<OvertimeInfo> Recording::Overtimes()
{
    std::vector<OvertimeInfo> out;
    // Overtimes are numbered from 1, so a count of 3 asks for 1, 2 and 3, and a count of 0 gives
    // an empty list. The first failing query throws and the entries gathered so far are dropped.
    for (LONG n = 1; n >= 1 && n <= m_overtimeCount; ++n) out.push_back(Overtime(n));
    return out;
}

std::u16string Recording::TakeLastError()
{
    BSTR text = nullptr;
    if (FAILED(m_file->GetLastError(&text))) return std::u16string();
    std::u16string out = TextOf(text);
    SysFreeString(text);
    return out;
}

void Recording::Fail(const std::string& operation, HRESULT hr, std::optional<LONG> segment,
                     std::optional<int64_t> record, FailureKind kind, std::optional<LONG> overtime)
{
    FailureContext context;
    context.path = m_path;
    context.operation = operation;
    context.segment = segment;
    context.record = record;
    context.overtime = overtime;
    context.hresult = hr;
    // The text is taken before Throw runs, because OwnReason may call the library again and that
    // call could leave a text of its own.
    Throw(std::move(context), kind, TakeLastError(), RunStop::None);
}

void Recording::FailRead(HRESULT hr, LONG segment, int64_t record, const RunFailure& detail)
{
    FailureContext context;
    context.path = m_path;
    context.operation = "ReadDataRecord";
    context.segment = segment;
    context.record = record;
    context.hresult = hr;
    Throw(std::move(context), FailureKind::Damaged, TakeLastError(), detail.stop);
}

void Recording::CheckUnchanged(const std::string& operation, std::optional<LONG> segment)
{
    // Meant for reads that appeared to succeed: no call has failed here, so the failure carries no
    // HRESULT from one and no library text is taken.
    std::optional<std::u16string> change = ChangeSince(m_openedStamp);
    if (!change) return;
    FailureContext context;
    context.path = m_path;
    context.operation = operation;
    context.segment = segment;
    context.reason = std::move(*change);
    throw Failure(FailureKind::Damaged, std::move(context));
}

void Recording::Throw(FailureContext context, FailureKind kind, std::u16string libraryText, RunStop stop)
{
    // A file that changed under the reader explains whatever failed; the library's text, if
    // any, says how the failure showed.
    if (std::optional<std::u16string> change = ChangeSince(m_openedStamp)) {
        context.reason = std::move(*change);
        if (!libraryText.empty()) context.reason += u" (" + libraryText + u")";
        throw Failure(kind, std::move(context));
    }
    context.reason = std::move(libraryText);
    // Reasons are tried from the most specific to the least, each only while the reason is still
    // empty: the library's text, this class's own finding, m_otherReasons, then a general text for
    // the step.
    if (context.reason.empty()) context.reason = OwnReason(context, stop);
    // Calling an empty std::function would throw bad_function_call and hide the real failure,
    // hence the test.
    if (context.reason.empty() && m_otherReasons) context.reason = m_otherReasons();
    if (context.reason.empty()) context.reason = context.hresult == E_OUTOFMEMORY ? u"out of memory" : StepReason(context);
    throw Failure(kind, std::move(context));
}

std::u16string Recording::OwnReason(const FailureContext& context, RunStop stop)
{
    // A stop reported by a bulk read settles the reason without another call; None falls through
    // to what can be worked out from the segment. An empty result means that nothing is known and
    // lets Throw go on to its next source.
    switch (stop) {
    case RunStop::NoCurrentRecord: return u"No current record: no search has found one";
    case RunStop::OutsideRecords: return u"Requested video field is out of bounds";
    case RunStop::LineTooLong: return u"Error reading the record: the line holds 400 characters or more";
    case RunStop::Unreadable: return u"Error reading the record: the file cannot be read";
    case RunStop::FileEnd: return u"End of file reached";
    case RunStop::NotADataLine:
        // Same size and time, yet a data line's place holds none: written over all the same.
        return u"the file changed since it was opened: the line of the record is no data line now";
    case RunStop::None: break;
    }
    // A code other than the general E_FAIL already says something specific, such as E_OUTOFMEMORY,
    // so no guess from the record's position is laid over it.
    if (FAILED(context.hresult) && context.hresult != E_FAIL) return std::u16string();
    const bool positioned = context.operation == "FindRecord" || context.operation == "ReadDataRecord";
    if (!positioned || !context.segment || !context.record) return std::u16string();
    LONG records = 0, annotation = 0, annotationRight = 0;
    double startTime = 0, stopTime = 0;
    if (FAILED(m_file->GetSegmentInfo(*context.segment, &records, &startTime, &stopTime, &annotation,
                                      &annotationRight))) {
        // This query is only a side question; its error text is thrown away so that it cannot pass
        // for the reason of a later failure.
        TakeLastError();
        return std::u16string();
    }
    // Records count from 1: in a segment of 100, records 0 and 101 are out of bounds and 100 is
    // the last good one.
    if (*context.record > records || *context.record < 1) {
        return u"Requested video field is out of bounds: segment " + Utf16(std::to_string(*context.segment)) +
               u" holds " + Utf16(std::to_string(records)) + u" records";
    }
    // A Vistrel file unchanged since its open fails a read of a counted record only where the
    // record's line is too long to be read.
    if (!m_carriesField && context.operation == "ReadDataRecord") {
        return u"Error reading the record: the line holds 400 characters or more";
    }
    return std::u16string();
}

}  // namespace kivclient
