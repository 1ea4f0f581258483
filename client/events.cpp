#include "events.h"

#include <algorithm>
#include <cmath>

namespace kivclient {
namespace {

// Events at one onset: a segment's start first, its end last.
uint32_t Rank(EventKind kind)
{
    if (kind == EventKind::SegmentStart) return 0;
    if (kind == EventKind::SegmentEnd) return 2;
    return 1;
}

// What an event is ordered by, and where it is in the collected columns.
struct SortKey {
    LONG segment;
    uint32_t rank;
    double onset;
    size_t index;
};

bool Before(const SortKey& a, const SortKey& b)
{
    if (a.segment != b.segment) return a.segment < b.segment;
    if (a.onset != b.onset) return a.onset < b.onset;
    return a.rank < b.rank;
}

template <typename T>
void Gather(std::vector<T>& column, const std::vector<SortKey>& order)
{
    std::vector<T> sorted;
    sorted.reserve(column.size());
    for (const SortKey& key : order) sorted.push_back(column[key.index]);
    column.swap(sorted);
}

const std::u16string kNoText;

}  // namespace

EventKind UnrecognisedKind(double duration) { return duration <= kLongestBlink ? EventKind::Blink : EventKind::TrackLoss; }

const char* KindName(EventKind kind)
{
    switch (kind) {
    case EventKind::SegmentStart: return "segment_start";
    case EventKind::Mark: return "mark";
    case EventKind::Xdat: return "xdat";
    case EventKind::Lost: return "lost";
    case EventKind::Video: return "video";
    case EventKind::Blink: return "blink";
    case EventKind::TrackLoss: return "track_loss";
    case EventKind::SegmentEnd: return "segment_end";
    }
    return "";
}

const std::u16string& EventTable::ChannelOf(size_t row) const
{
    return channel[row] == kNoChannel ? kNoText : channelNames.at(channel[row]);
}

Event EventTable::Row(size_t row) const
{
    Event event;
    event.onset = onset[row];
    event.duration = duration[row];
    event.kind = KindName(kind[row]);
    if (HasText(kind[row])) {
        event.text = TextOf(row);
    } else {
        event.number = value[row];
    }
    event.channel = ChannelOf(row);
    event.segment = segment[row];
    event.record = record[row];
    return event;
}

std::vector<Event> RowsOf(const EventTable& table)
{
    std::vector<Event> rows;
    rows.reserve(table.Size());
    for (size_t row = 0; row < table.Size(); ++row) rows.push_back(table.Row(row));
    return rows;
}

EventCollector::EventCollector(const std::vector<std::u16string>& items, double rate, std::optional<SceneVideo> video)
    : m_rate(rate), m_video(std::move(video))
{
    auto channelFor = [this](const std::u16string& name) {
        m_table.channelNames.push_back(name);
        return static_cast<uint16_t>(m_table.channelNames.size() - 1);
    };
    for (size_t i = 0; i < items.size() && m_table.channelNames.size() + 1 < EventTable::kNoChannel; ++i) {
        const std::u16string& name = items[i];
        if (name == u"mark_value" && m_markItem < 0) {
            m_markItem = static_cast<int>(i);
            m_markChannel = channelFor(name);
        }
        if (name == u"sample" && m_sampleItem < 0) m_sampleItem = static_cast<int>(i);
        if (name == u"XDAT" || name == u"left_XDAT" || name == u"right_XDAT") {
            m_xdatItems.push_back(static_cast<int>(i));
            m_xdatChannels.push_back(channelFor(name));
        }
        // The same items that mark an eye's gaze and pupil values as not obtained.
        if (name == u"pupil_recogn" || name == u"left_pupil_recogn" || name == u"right_pupil_recogn") {
            m_eyes.push_back({static_cast<int>(i), channelFor(name)});
        }
    }
    m_xdatValues.assign(m_xdatItems.size(), 0);
    if (m_video && m_video->path.empty()) m_video.reset();
}

void EventCollector::Push(EventKind kind, int64_t value, uint16_t channel, size_t row)
{
    m_table.kind.push_back(kind);
    m_table.value.push_back(value);
    m_table.channel.push_back(channel);
    m_table.segment.push_back(m_segment);
    m_table.record.push_back(m_numbers[row]);
    // The row until Finish puts its time there: exact in a double up to 2^53 records.
    m_table.onset.push_back(static_cast<double>(row));
}

void EventCollector::CloseRun(size_t eye)
{
    Eye& state = m_eyes[eye];
    if (!state.inRun) return;
    m_runs.push_back({eye, m_segment, state.firstRow, state.lastRow});
    state.inRun = false;
}

void EventCollector::OpenSegment(LONG segment)
{
    m_inSegment = true;
    m_segment = segment;
    m_firstRow = m_numbers.size() - 1;
    std::fill(m_xdatValues.begin(), m_xdatValues.end(), 0);
    // Its duration comes with Finish, once the times of its records are known.
    m_spans.push_back({m_table.Size(), m_firstRow, m_firstRow});
    Push(EventKind::SegmentStart, m_segment, EventTable::kNoChannel, m_firstRow);
}

void EventCollector::CloseSegment()
{
    if (!m_inSegment) return;
    // A run ends with its segment: the time between segments says nothing about the eye.
    for (size_t eye = 0; eye < m_eyes.size(); ++eye) CloseRun(eye);
    const size_t last = m_numbers.size() - 1;
    m_spans.back().lastRow = last;
    Push(EventKind::SegmentEnd, m_segment, EventTable::kNoChannel, last);
    m_inSegment = false;
}

void EventCollector::Add(LONG segment, int64_t number, const VARIANT* values)
{
    const bool opens = !m_inSegment || segment != m_segment;
    if (opens) CloseSegment();
    m_numbers.push_back(number);
    const size_t row = m_numbers.size() - 1;
    if (opens) OpenSegment(segment);
    if (m_markItem >= 0) {
        const std::optional<int64_t> mark = IntegerOf(values[m_markItem]);
        if (mark && *mark != 0) Push(EventKind::Mark, *mark, m_markChannel, row);
    }
    for (size_t x = 0; x < m_xdatItems.size(); ++x) {
        const std::optional<int64_t> value = IntegerOf(values[m_xdatItems[x]]);
        if (value && *value != m_xdatValues[x]) {
            m_xdatValues[x] = *value;
            Push(EventKind::Xdat, *value, m_xdatChannels[x], row);
        }
    }
    for (size_t eye = 0; eye < m_eyes.size(); ++eye) {
        const std::optional<int64_t> recognised = IntegerOf(values[m_eyes[eye].item]);
        if (recognised && *recognised == 0) {
            if (!m_eyes[eye].inRun) {
                m_eyes[eye].inRun = true;
                m_eyes[eye].firstRow = row;
            }
            m_eyes[eye].lastRow = row;
        } else {
            CloseRun(eye);
        }
    }
    if (m_video && m_sampleItem >= 0) {
        const std::optional<int64_t> sample = IntegerOf(values[m_sampleItem]);
        if (sample && *sample == m_video->startRecord) {
            m_table.texts.push_back(std::move(m_video->path));
            Push(EventKind::Video, static_cast<int64_t>(m_table.texts.size() - 1), EventTable::kNoChannel, row);
            m_video.reset();  // one event, at the first record of that sample
        }
    }
}

void EventCollector::Sort(size_t readOrderEvents)
{
    EventTable& t = m_table;
    auto keyOf = [&t](size_t i) { return SortKey{t.segment[i], Rank(t.kind[i]), t.onset[i], i}; };
    // The events found in read order are nearly always in order already (times rise within a
    // segment): then only the intervals found afterwards are sorted, and merged in from the
    // back, in place; a merge keeps the order of equal keys as a stable sort of the whole does.
    // Onsets that are not numbers order nothing, so there the whole is sorted as it comes.
    bool inOrder = true;
    for (size_t i = 0; i < t.Size() && inOrder; ++i) inOrder = !std::isnan(t.onset[i]);
    for (size_t i = 1; i < readOrderEvents && inOrder; ++i) inOrder = !Before(keyOf(i), keyOf(i - 1));
    if (!inOrder) {
        std::vector<SortKey> keys;
        keys.reserve(t.Size());
        for (size_t i = 0; i < t.Size(); ++i) keys.push_back(keyOf(i));
        std::stable_sort(keys.begin(), keys.end(), Before);
        Gather(t.onset, keys);
        Gather(t.duration, keys);
        Gather(t.kind, keys);
        Gather(t.value, keys);
        Gather(t.channel, keys);
        Gather(t.segment, keys);
        Gather(t.record, keys);
        return;
    }
    std::vector<SortKey> later;
    for (size_t i = readOrderEvents; i < t.Size(); ++i) later.push_back(keyOf(i));
    std::stable_sort(later.begin(), later.end(), Before);
    EventTable tail;
    auto copyRow = [](const EventTable& from, size_t i, EventTable& to, size_t j) {
        to.onset[j] = from.onset[i];
        to.duration[j] = from.duration[i];
        to.kind[j] = from.kind[i];
        to.value[j] = from.value[i];
        to.channel[j] = from.channel[i];
        to.segment[j] = from.segment[i];
        to.record[j] = from.record[i];
    };
    for (const SortKey& key : later) {
        tail.onset.push_back(t.onset[key.index]);
        tail.duration.push_back(t.duration[key.index]);
        tail.kind.push_back(t.kind[key.index]);
        tail.value.push_back(t.value[key.index]);
        tail.channel.push_back(t.channel[key.index]);
        tail.segment.push_back(t.segment[key.index]);
        tail.record.push_back(t.record[key.index]);
    }
    // From the back: the later of the two last rows goes last, a read-order row before an
    // equal later one.
    size_t main = readOrderEvents, rest = later.size(), to = t.Size();
    while (rest > 0) {
        const SortKey last = later[rest - 1];
        if (main > 0 && Before(last, keyOf(main - 1))) {
            copyRow(t, --main, t, --to);
        } else {
            copyRow(tail, --rest, t, --to);
        }
    }
}

EventTable EventCollector::Finish(const std::vector<double>& times, const RateGrid& grid)
{
    CloseSegment();
    EventTable& t = m_table;
    auto timeOf = [&](size_t row) { return row < times.size() ? times[row] : 0.0; };
    const size_t readOrderEvents = t.Size();
    t.duration.assign(readOrderEvents, 0.0);
    for (size_t i = 0; i < readOrderEvents; ++i) t.onset[i] = timeOf(static_cast<size_t>(t.onset[i]));
    // A segment's start lasts to the end of its last record's field: the fields it spans / rate
    // where the records' places count fields, else from the time stamps.
    const bool byPlaces = !grid.Clock().stampTimes && grid.StoredRows() == times.size();
    auto lengthOf = [&](size_t firstRow, size_t lastRow) {
        return byPlaces ? static_cast<double>(grid.PlaceOf(lastRow) - grid.PlaceOf(firstRow) + 1) / m_rate
                        : timeOf(lastRow) - timeOf(firstRow) + 1.0 / m_rate;
    };
    for (const Span& span : m_spans) t.duration[span.startEvent] = lengthOf(span.firstRow, span.lastRow);
    auto append = [&t](double onset, double duration, EventKind kind, int64_t value, uint16_t channel, LONG segment,
                       int64_t record) {
        t.onset.push_back(onset);
        t.duration.push_back(duration);
        t.kind.push_back(kind);
        t.value.push_back(value);
        t.channel.push_back(channel);
        t.segment.push_back(segment);
        t.record.push_back(record);
    };
    for (const Run& run : m_runs) {
        const double duration = lengthOf(run.firstRow, run.lastRow);
        append(timeOf(run.firstRow), duration, UnrecognisedKind(duration), m_numbers[run.lastRow], m_eyes[run.eye].channel, run.segment,
               m_numbers[run.firstRow]);
    }
    for (const LostInterval& lost : grid.Lost()) {
        // The record right after the loss, which counts the fields lost before it.
        const int64_t after = lost.before + 1 < m_numbers.size() ? m_numbers[lost.before + 1] : 0;
        append(lost.onset, lost.duration, EventKind::Lost, lost.fields, EventTable::kNoChannel, lost.segment, after);
    }
    Sort(readOrderEvents);
    EventTable events = std::move(m_table);
    m_table = EventTable();
    m_table.channelNames = events.channelNames;
    m_spans.clear();
    m_runs.clear();
    return events;
}

}  // namespace kivclient
