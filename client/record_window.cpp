#include "record_window.h"

#include <cmath>

namespace kivclient {

WindowRule::WindowRule(const Window& window, const std::u16string& path)
{
    if (window.startMs && window.endMs && *window.endMs < *window.startMs) {
        FailUsage(path, "FindRecordByTime", u"the time window ends before it starts");
    }
    if (window.startMs) m_start = static_cast<double>(*window.startMs) / 1000.0;
    if (window.endMs) m_end = static_cast<double>(*window.endMs) / 1000.0;
}

namespace {

// The largest number a range holds: far beyond any record, small enough to count with.
constexpr int64_t kFarNumber = int64_t{1} << 53;

// A number near seconds * rate + 1, held between 1 and kFarNumber.
int64_t NumberNear(double seconds, double rate)
{
    const double x = std::floor(seconds * rate) + 1;
    if (!(x > 1)) return 1;
    if (!(x < static_cast<double>(kFarNumber))) return kFarNumber;
    return static_cast<int64_t>(x);
}

}  // namespace

NumberRange WindowRule::Range(double rate) const
{
    NumberRange range;
    // A near guess, then the rule itself decides: every step compares in double as the rule
    // does. A few steps always suffice, since the guess is off by rounding only.
    if (m_start) {
        int64_t n = NumberNear(*m_start, rate);
        for (int step = 0; step < 8 && n > 1 && !(TimeOf(n - 1, rate) < *m_start); ++step) --n;
        for (int step = 0; step < 8 && n < kFarNumber && TimeOf(n, rate) < *m_start; ++step) ++n;
        range.first = n;
    }
    if (m_end) {
        int64_t n = NumberNear(*m_end, rate);
        for (int step = 0; step < 8 && n >= 1 && !(TimeOf(n, rate) < *m_end); ++step) --n;
        for (int step = 0; step < 8 && n < kFarNumber && TimeOf(n + 1, rate) < *m_end; ++step) ++n;
        range.last = n < 1 ? 0 : n;
    }
    return range;
}

SegmentCursor::SegmentCursor(Recording& recording, const Window& window)
    : m_recording(recording), m_rule(window, recording.Path()), m_window(window),
      m_carriesField(recording.CarriesField())
{
    if (m_rule.Timed()) m_range = m_rule.Range(m_recording.Rate());
    if (m_window.segment) {
        m_firstSegment = m_lastSegment = *m_window.segment;
    } else {
        m_firstSegment = 1;
        m_lastSegment = m_recording.SegmentCount();
    }
    m_next = m_firstSegment;
    // The segments that can be asked for now give the bound; the first that cannot is asked
    // again at its turn, which then fails with its reason. The ones behind it are not asked: a
    // damaged header may count far more segments than the file holds.
    IKIVFile* file = m_recording.File();
    for (int64_t next = m_firstSegment; next <= m_lastSegment; ++next) {
        const LONG s = static_cast<LONG>(next);
        SegmentInfo info;
        info.segment = s;
        if (FAILED(file->GetSegmentInfo(s, &info.numberDataRecords, &info.startTime, &info.stopTime,
                                        &info.startVideoAnnotationCount, &info.startVideoAnnotationCountRightEye))) {
            m_recording.TakeLastError();
            break;
        }
        m_known[s] = info;
        if (info.numberDataRecords > 0) m_upperBound += info.numberDataRecords;
    }
}

int64_t SegmentCursor::LastFieldOf(LONG segment)
{
    if (!m_lost) {
        std::map<LONG, int64_t> lost;
        for (const OvertimeInfo& loss : m_recording.Overtimes()) {
            if (loss.overtimeCount > 0) lost[loss.segment] += loss.overtimeCount;
        }
        m_lost = std::move(lost);
    }
    const auto known = m_known.find(segment);
    const int64_t records = known != m_known.end() ? known->second.numberDataRecords
                                                   : m_recording.Segment(segment).numberDataRecords;
    const auto lost = m_lost->find(segment);
    return records + (lost == m_lost->end() ? 0 : lost->second);
}

SegmentCursor::Span SegmentCursor::Current() const
{
    Span span;
    span.segment = m_segment;
    span.first = m_expected;
    span.count = m_readsLeft;
    span.lastField = m_lastField < m_range.last ? m_lastField : m_range.last;
    if (!m_carriesField) {
        // Records numbered by their place: the window's last one ends the span.
        if (span.lastField - span.first + 1 < span.count) span.count = span.lastField - span.first + 1;
        if (span.count < 0) span.count = 0;
    }
    return span;
}

RecordWalk::RecordWalk(Recording& recording, const Window& window) : m_recording(recording), m_cursor(recording, window)
{
}

RecordWalk::~RecordWalk()
{
    Drop();
}

bool RecordWalk::Next()
{
    Drop();
    return m_cursor.Advance(*this);
}

HRESULT RecordWalk::FindRecord(LONG segment, LONG number)
{
    return m_recording.File()->FindRecord(segment, number);
}

HRESULT RecordWalk::Read(bool* placed, LONG* segment, LONG* field)
{
    Drop();
    m_recording.UseTimeFormat();
    LONG itemCount = 0;
    const HRESULT hr = m_recording.File()->ReadDataRecord(&m_record, &itemCount);
    if (FAILED(hr)) {
        m_record = nullptr;
        return hr;
    }
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    const size_t items = m_recording.Items().size();
    if (m_record == nullptr || SafeArrayGetDim(m_record) != 1 || FAILED(SafeArrayGetVartype(m_record, &vt)) ||
        vt != VT_VARIANT || FAILED(SafeArrayGetLBound(m_record, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(m_record, 1, &upper)) || lower != 0 || static_cast<int64_t>(upper) + 1 != static_cast<int64_t>(items) ||
        FAILED(SafeArrayAccessData(m_record, &data))) {
        Drop();
        FailureContext context;
        context.path = m_recording.Path();
        context.operation = "ReadDataRecord";
        context.segment = m_cursor.Segment();
        context.hresult = E_UNEXPECTED;
        context.record = m_cursor.Expected();
        context.reason = u"the record array does not hold one value for each item name";
        throw Failure(FailureKind::Damaged, std::move(context));
    }
    // The array is ours alone until it is destroyed, so its elements are read in place.
    SafeArrayUnaccessData(m_record);
    m_values = static_cast<const VARIANT*>(data);
    *placed = items >= 2 && m_values[0].vt == VT_I4 && m_values[1].vt == VT_I4;
    if (*placed) {
        *segment = m_values[0].lVal;
        *field = m_values[1].lVal;
    }
    return S_OK;
}

SAFEARRAY* RecordWalk::TakeRecord()
{
    SAFEARRAY* record = m_record;
    m_record = nullptr;
    m_values = nullptr;
    return record;
}

void RecordWalk::Drop()
{
    if (m_record != nullptr) SafeArrayDestroy(m_record);
    m_record = nullptr;
    m_values = nullptr;
}

TimeBase::TimeBase(Recording& recording) : m_recording(recording)
{
    const auto& items = m_recording.Items();
    const auto index = [&](const char16_t* name) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] == name) return static_cast<int>(i);
        }
        return -1;
    };
    if (!m_recording.CarriesField()) {
        m_item = index(u"time_secs");
    } else if (index(u"hdtrk_enabled") < 0 && index(u"left_hdtrk_enabled") < 0) {
        // Only the Mirvex status flags hold the head tracker's state; a Zaltor record numbers
        // itself by its place.
        m_skipItem = index(u"overtime_count");
    }
}

int64_t TimeBase::SkipsBefore(LONG segment, int64_t field)
{
    int64_t skips = 0;
    if (field <= 1 || m_skipItem < 0) return skips;
    Window window;
    window.segment = segment;
    RecordWalk walk(m_recording, window);
    while (walk.Next() && walk.Number() < field) {
        const VARIANT& value = walk.Values()[m_skipItem];
        if (value.vt == VT_UI2) skips += value.uiVal;
    }
    return skips;
}

double TimeBase::Start(LONG segment)
{
    auto start = m_starts.find(segment);
    if (start == m_starts.end()) start = m_starts.emplace(segment, m_recording.Segment(segment).startTime).first;
    return start->second;
}

double TimeBase::Next(LONG segment, int64_t field, int64_t skip)
{
    if (m_rate == 0) m_rate = m_recording.Rate();
    const double start = Start(segment);
    if (m_skipItem >= 0) {
        if (segment != m_segment || field != m_field + 1) {
            m_skips = SkipsBefore(segment, field);
            m_skipsBefore.emplace(segment, m_skips);
        }
        m_skips += skip;
    }
    m_segment = segment;
    m_field = field;
    return start + WindowRule::TimeOf(field + m_skips, m_rate);
}

GridClock TimeBase::Clock()
{
    GridClock clock;
    clock.rate = m_recording.Rate();
    // A Zaltor record's "total_secs" counts in the file's own rate; a Mirvex one in the rate in use.
    clock.totalSecsRate = m_skipItem >= 0 ? m_recording.FileRate() : clock.rate;
    clock.stampTimes = m_item >= 0;
    clock.starts = m_starts;
    clock.skipsBefore = m_skipsBefore;
    return clock;
}

}  // namespace kivclient
