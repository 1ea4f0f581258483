/*
 * Turns records fed in one at a time into a list of events sorted by segment and then onset. The
 * constructor finds which items matter by name. Add then compares each record with the state kept
 * for the open segment, and notes events by row index, since no recording time is known yet.
 * Finish closes what is still open, turns row indexes into onsets and durations with the times and
 * the grid, and adds the lost intervals before sorting. The times and grid must therefore cover
 * the same records, in the same order, as the Add calls.
 */
#include "events.h"

#include <algorithm>

namespace kivclient {
namespace {

// Events at one onset: a segment's start first, its end last.
int Rank(const Event& event)
{
    if (event.kind == "segment_start") return 0;
    if (event.kind == "segment_end") return 2;
    return 1;
}

}  // namespace

const char* UnrecognisedKind(double duration) { return duration <= kLongestBlink ? "blink" : "track_loss"; }

EventCollector::EventCollector(const std::vector<std::u16string>& items, double rate, std::optional<SceneVideo> video)
    : m_rate(rate), m_video(std::move(video))
{
    for (size_t i = 0; i < items.size(); ++i) {
        const std::u16string& name = items[i];
        // The first item of a name wins; a later duplicate is ignored because the index is no
        // longer negative.
        if (name == u"mark_value" && m_markItem < 0) m_markItem = static_cast<int>(i);
        if (name == u"sample" && m_sampleItem < 0) m_sampleItem = static_cast<int>(i);
        if (name == u"XDAT" || name == u"left_XDAT" || name == u"right_XDAT") {
            m_xdatItems.push_back(static_cast<int>(i));
            m_xdatNames.push_back(name);
        }
        // The same items that mark an eye's gaze and pupil values as not obtained.
        if (name == u"pupil_recogn" || name == u"left_pupil_recogn" || name == u"right_pupil_recogn") {
            m_eyes.push_back({static_cast<int>(i), name});
        }
    }
    m_xdatValues.assign(m_xdatItems.size(), 0);
    // A video without a path counts as none, so Add has nothing to look for.
    if (m_video && m_video->path.empty()) m_video.reset();
}

void EventCollector::Push(const char* kind, std::optional<int64_t> value, std::u16string channel, std::u16string text)
{
    Event event;
    event.kind = kind;
    event.number = value;
    event.channel = std::move(channel);
    event.text = std::move(text);
    event.segment = m_segment;
    // Needs the current record's number already appended, which is why Add does that before it
    // looks at any value.
    event.record = m_numbers.back();
    m_events.push_back(std::move(event));
    m_rows.push_back(m_numbers.size() - 1);
}

void EventCollector::CloseRun(size_t eye)
{
    Eye& state = m_eyes[eye];
    if (!state.inRun) return;
    // Both rows are inclusive. m_segment is still the run's own segment here, because Add closes
    // the old segment before it stores the new number.
    m_runs.push_back({eye, m_segment, state.firstRow, state.lastRow});
    state.inRun = false;
}

void EventCollector::CloseSegment()
{
    if (!m_inSegment) return;
    // A run ends with its segment: the time between segments says nothing about the eye.
    for (size_t eye = 0; eye < m_eyes.size(); ++eye) CloseRun(eye);
    // The new record is not yet in m_numbers when Add calls this, so the last entry belongs to the
    // segment being closed.
    const size_t last = m_numbers.size() - 1;
    Event start;
    start.kind = "segment_start";
    start.number = m_segment;
    start.segment = m_segment;
    start.record = m_numbers[m_firstRow];
    m_events.push_back(start);
    m_rows.push_back(m_firstRow);
    // The index stays valid because events are only appended until Finish has set the durations.
    m_spans.push_back({m_events.size() - 1, m_firstRow, last});
    Event end = start;
    end.kind = "segment_end";
    end.record = m_numbers[last];
    m_events.push_back(end);
    m_rows.push_back(last);
    m_inSegment = false;
}

void EventCollector::Add(LONG segment, int64_t number, const VARIANT* values)
{
    // Only a change from the previous record's segment counts, so a number that comes back after
    // another one opens a new span.
    if (!m_inSegment || segment != m_segment) {
        CloseSegment();
        m_inSegment = true;
        m_segment = segment;
        m_firstRow = m_numbers.size();
        std::fill(m_xdatValues.begin(), m_xdatValues.end(), 0);
    }
    m_numbers.push_back(number);
    if (m_markItem >= 0) {
        const std::optional<int64_t> mark = IntegerOf(values[m_markItem]);
        if (mark && *mark != 0) Push("mark", mark, u"mark_value", {});
    }
    for (size_t x = 0; x < m_xdatItems.size(); ++x) {
        const std::optional<int64_t> value = IntegerOf(values[m_xdatItems[x]]);
        // A record without an integer value leaves the remembered one alone. Values 0, 5, 5, none,
        // 5, 0 give two events: 5 and 0.
        if (value && *value != m_xdatValues[x]) {
            m_xdatValues[x] = *value;
            Push("xdat", value, m_xdatNames[x], {});
        }
    }
    const size_t row = m_numbers.size() - 1;
    for (size_t eye = 0; eye < m_eyes.size(); ++eye) {
        const std::optional<int64_t> recognised = IntegerOf(values[m_eyes[eye].item]);
        if (recognised && *recognised == 0) {
            if (!m_eyes[eye].inRun) {
                m_eyes[eye].inRun = true;
                m_eyes[eye].firstRow = row;
            }
            m_eyes[eye].lastRow = row;
        } else {
            // A value that is absent or not an integer ends the run too, just as a recognised
            // pupil does.
            CloseRun(eye);
        }
    }
    if (m_video && m_sampleItem >= 0) {
        const std::optional<int64_t> sample = IntegerOf(values[m_sampleItem]);
        if (sample && *sample == m_video->startRecord) {
            Push("video", std::nullopt, {}, m_video->path);
            m_video.reset();  // one event, at the first record of that sample
        }
    }
}

std::vector<Event> EventCollector::Finish(const std::vector<double>& times, const RateGrid& grid)
{
    // Must come before the events are moved out: it appends the last segment's start and end and
    // closes its open runs.
    CloseSegment();
    std::vector<Event> events = std::move(m_events);
    auto timeOf = [&](size_t row) { return row < times.size() ? times[row] : 0.0; };
    // m_rows matches the events index by index only until the runs and losses are appended below.
    for (size_t i = 0; i < events.size(); ++i) events[i].onset = timeOf(m_rows[i]);
    // A segment's start lasts to the end of its last record's field: the fields it spans / rate
    // where the records' places count fields, else from the time stamps.
    const bool byPlaces = !grid.Clock().stampTimes && grid.StoredRows() == times.size();
    // Both ends count: places 10 to 14 at 50 records per second give 5 / 50 = 0.1 s, and a single
    // record gives 0.02 s.
    auto lengthOf = [&](size_t firstRow, size_t lastRow) {
        return byPlaces ? static_cast<double>(grid.PlaceOf(lastRow) - grid.PlaceOf(firstRow) + 1) / m_rate
                        : timeOf(lastRow) - timeOf(firstRow) + 1.0 / m_rate;
    };
    for (const Span& span : m_spans) events[span.startEvent].duration = lengthOf(span.firstRow, span.lastRow);
    for (const Run& run : m_runs) {
        Event event;
        event.onset = timeOf(run.firstRow);
        event.duration = lengthOf(run.firstRow, run.lastRow);
        event.kind = UnrecognisedKind(event.duration);
        event.number = m_numbers[run.lastRow];
        event.channel = m_eyes[run.eye].name;
        event.segment = run.segment;
        event.record = m_numbers[run.firstRow];
        events.push_back(std::move(event));
    }
    for (const LostInterval& lost : grid.Lost()) {
        Event event;
        event.kind = "lost";
        event.onset = lost.onset;
        event.duration = lost.duration;
        event.number = lost.fields;
        event.segment = lost.segment;
        // The record right after the loss, which counts the fields lost before it.
        if (lost.before + 1 < m_numbers.size()) event.record = m_numbers[lost.before + 1];
        events.push_back(event);
    }
    // Rank matters only at equal onsets, as in a one-record segment, whose start, marks and end
    // share one time. Being stable, the sort leaves events of equal rank in the order they were
    // appended.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.segment != b.segment) return a.segment < b.segment;
        if (a.onset != b.onset) return a.onset < b.onset;
        return Rank(a) < Rank(b);
    });
    m_rows.clear();
    m_spans.clear();
    m_runs.clear();
    return events;
}

}  // namespace kivclient
