/*
 * Lays records out on an even grid of places, with rows put in for the video fields lost between
 * them. GridLayout::For picks from the column names how each column is filled in a lost row, and
 * GridPlacer turns a record's number and skip count into a place. RateGrid::Add takes the records
 * in reading order and notes a lost interval wherever the place jumps within a segment. Sources,
 * Expand and Times then walk records and intervals in step, so row n means the same moment in each
 * of them; LostValue and GridClock supply the numbers for the lost rows.
 */
#include "rate_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include "time_text.h"

namespace kivclient {
namespace {

// The first item with exactly this name (case counts), or -1, which callers test before they use
// it as an index.
int IndexOf(const std::vector<std::u16string>& items, const char16_t* name)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == name) return static_cast<int>(i);
    }
    return -1;
}

bool Contains(const std::u16string& text, const char16_t* part) { return text.find(part) != std::u16string::npos; }

bool StartsWith(const std::u16string& text, const std::u16string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// fields / rate, where a rate of 0 gives 0 as the Zaltor reader's times do.
double SecondsOf(int64_t fields, double rate)
{
    const double seconds = static_cast<double>(fields) / rate;
    return std::isfinite(seconds) ? seconds : 0.0;
}

// Value of the k-th of fields lost rows on a straight line between its neighbours. The divisor is
// fields + 1 because that many steps separate them: 1.0 and 1.3 with two rows lost give 1.1 and
// 1.2.
double Between(double before, double after, int64_t k, int64_t fields)
{
    return before + (after - before) * static_cast<double>(k) / static_cast<double>(fields + 1);
}

// A time in whole hundredths of a second, as a time stamp shows it (rounded, and held to what an
// int32 count of seconds can give, as the time text is); none below 0 or where not finite.
std::optional<int64_t> HundredthsOf(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    const double hundredths = std::floor(seconds * 100.0 + 0.5);
    // The cap is 2147483647 seconds in hundredths, tested as a double so that a huge value is
    // never cast to int64_t.
    return hundredths < 214748364700.0 ? static_cast<int64_t>(hundredths) : 214748364700;
}

}  // namespace

// True for the rules that LostValue answers with a number; Missing and the two text rules fall to
// the default.
bool FillsNumber(LostFill rule)
{
    switch (rule) {
    case LostFill::Segment:
    case LostFill::Step:
    case LostFill::FieldTime:
    case LostFill::SegmentTime:
    case LostFill::StampTime: return true;
    default: return false;
    }
}

// A segment without an entry starts at 0.
double GridClock::Start(LONG segment) const
{
    const auto found = starts.find(segment);
    return found != starts.end() ? found->second : 0.0;
}

// Shifts a place by the skips noted for its segment, if any, before it is turned into time.
int64_t GridClock::PlaceInSegment(LONG segment, int64_t place) const
{
    const auto found = skipsBefore.find(segment);
    return found != skipsBefore.end() ? place + found->second : place;
}

// With stampTimes the time is interpolated between the neighbours and rounded to a hundredth, like
// a stamp. Otherwise it comes from the place alone, and before and after are not used: place 1
// falls on the segment's start, place 3 two periods later.
double GridClock::LostTime(const LostRow& row, double before, double after) const
{
    if (stampTimes) return StampSecondsOf(Between(before, after, row.k, row.fields));
    return Start(row.segment) + static_cast<double>(PlaceInSegment(row.segment, row.place) - 1) / rate;
}

// Columns that get no rule here stay Missing. carriesField means that items 0 and 1 hold the
// segment and the field number; without it the rows are counted by "frame". A skipItem outside the
// items counts as none, so the numbers are then taken as counting fields themselves.
GridLayout GridLayout::For(const std::vector<std::u16string>& items, bool carriesField, int skipItem)
{
    GridLayout layout;
    layout.fill.assign(items.size(), LostFill::Missing);
    layout.totalSecsItem = IndexOf(items, u"total_secs");
    layout.timeSecsItem = IndexOf(items, u"time_secs");
    if (carriesField) {
        layout.segmentItem = 0;
        layout.fieldItem = 1;
        const bool fieldsCounted = skipItem < 0 || static_cast<size_t>(skipItem) >= items.size();
        layout.count = fieldsCounted ? GridCount::VideoField : GridCount::RecordsWithSkips;
        if (!fieldsCounted) layout.skipItem = skipItem;
        if (layout.fill.size() > 1) {
            layout.fill[0] = LostFill::Segment;
            // A Zaltor record's number counts records, which a lost field has none of; so does
            // its "time_secs", taken from that number.
            layout.fill[1] = fieldsCounted ? LostFill::Step : LostFill::Missing;
        }
        if (layout.totalSecsItem >= 0) layout.fill[layout.totalSecsItem] = LostFill::SegmentTime;
        if (fieldsCounted && layout.timeSecsItem >= 0) layout.fill[layout.timeSecsItem] = LostFill::FieldTime;
        // The text is made from total_secs, so without that column "time" stays Missing.
        const int time = IndexOf(items, u"time");
        if (time >= 0 && layout.totalSecsItem >= 0) layout.fill[time] = LostFill::TimeText;
    } else {
        layout.count = GridCount::Frame;
        layout.fieldItem = IndexOf(items, u"frame");
        // Both go up by one per row, so a lost row continues from the record before it.
        for (const char16_t* name : {u"sample", u"frame"}) {
            const int item = IndexOf(items, name);
            if (item >= 0) layout.fill[item] = LostFill::Step;
        }
        if (layout.timeSecsItem >= 0) {
            layout.fill[layout.timeSecsItem] = LostFill::StampTime;
            const int stamp = IndexOf(items, u"time_stamp");
            if (stamp >= 0) layout.fill[stamp] = LostFill::StampText;
        }
    }
    return layout;
}

// The numeric column whose lost-row value a text column is written from; -1 for columns that are
// not such text.
int GridLayout::BasisOf(size_t item) const
{
    if (item >= fill.size()) return -1;
    if (fill[item] == LostFill::TimeText) return totalSecsItem;
    if (fill[item] == LostFill::StampText) return timeSecsItem;
    return -1;
}

RateGrid::RateGrid(GridClock clock) : m_clock(std::move(clock)) {}

// Needs records in reading order, since each is compared only with the one before. A repeated or
// smaller place, or a new segment, records no loss.
void RateGrid::Add(LONG segment, int64_t place, double time)
{
    if (!m_places.empty()) {
        const Stored& previous = m_places.back();
        // Places are 32-bit numbers plus sums of lost-field counts, far inside int64_t.
        if (previous.segment == segment && place > previous.place + 1) {
            // Places 2 and then 5 give two lost fields, the first at 3.
            const int64_t fields = place - previous.place - 1;
            LostInterval lost;
            lost.segment = segment;
            lost.firstField = previous.place + 1;
            lost.fields = fields;
            // Taken before this record is stored, so it is the index of the record just ahead of
            // the gap.
            lost.before = m_places.size() - 1;
            lost.onset = m_clock.LostTime(LostRow{segment, lost.firstField, 1, fields}, previous.time, time);
            lost.duration = static_cast<double>(fields) / m_clock.rate;
            m_lost.push_back(lost);
            // Held below what any count of rows could reach; CheckRows refuses far less.
            m_lostTotal = fields > kMaxLostFields ? kMaxLostFields + 1 : std::min(m_lostTotal + fields, kMaxLostFields + 1);
        }
    }
    m_places.push_back({segment, place, time});
}

// Called before any rows are built, so that a wild jump in the numbers throws instead of asking
// for a huge allocation.
void RateGrid::CheckRows() const
{
    if (m_lostTotal > kMaxLostFields) {
        throw std::length_error("more than " + std::to_string(kMaxLostFields) +
                                " lost video fields between the records read: too many to give rows");
    }
}

// For each grid row the index of its record, or -1 for a lost field. Places 1, 2, 5 give 0, 1, -1,
// -1, 2.
std::vector<int64_t> RateGrid::Sources() const
{
    CheckRows();
    std::vector<int64_t> sources;
    sources.reserve(Rows());
    size_t next = 0;
    for (size_t i = 0; i < m_places.size(); ++i) {
        sources.push_back(static_cast<int64_t>(i));
        if (next < m_lost.size() && m_lost[next].before == i) {
            sources.insert(sources.end(), static_cast<size_t>(m_lost[next].fields), -1);
            ++next;
        }
    }
    return sources;
}

// Shared walk of Expand and Times. stored must hold one value per record added, in the same order;
// lostOf gets the lost row and the stored values on both sides of its gap.
template <typename LostOf>
std::vector<double> RateGrid::Column(const double* stored, LostOf lostOf) const
{
    CheckRows();
    std::vector<double> column;
    column.reserve(Rows());
    size_t next = 0;
    for (size_t i = 0; i < m_places.size(); ++i) {
        column.push_back(stored[i]);
        // Intervals are kept in record order with at most one after a record, so a single index
        // moving forward finds them all.
        if (next >= m_lost.size() || m_lost[next].before != i) continue;
        const LostInterval& lost = m_lost[next++];
        const double before = stored[i];
        const double after = stored[i + 1];  // a loss always lies between two records read
        for (int64_t k = 1; k <= lost.fields; ++k) {
            column.push_back(lostOf(LostRow{lost.segment, lost.firstField + k - 1, k, lost.fields}, before, after));
        }
    }
    return column;
}

std::vector<double> RateGrid::Expand(LostFill rule, const double* stored) const
{
    return Column(stored, [&](const LostRow& row, double before, double after) {
        return LostValue(rule, m_clock, row, before, after);
    });
}

std::vector<double> RateGrid::Times() const
{
    std::vector<double> times;
    times.reserve(m_places.size());
    for (const Stored& stored : m_places) times.push_back(stored.time);
    return Column(times.data(), [&](const LostRow& row, double before, double after) {
        return m_clock.LostTime(row, before, after);
    });
}

// Reads the integer types and booleans without converting others: a double, a string or an empty
// value gives nullopt.
std::optional<int64_t> IntegerOf(const VARIANT& value)
{
    switch (value.vt) {
    case VT_I1: return value.cVal;
    case VT_UI1: return value.bVal;
    case VT_I2: return value.iVal;
    case VT_UI2: return value.uiVal;
    case VT_I4: return value.lVal;
    case VT_UI4: return value.ulVal;
    case VT_INT: return value.intVal;
    case VT_UINT: return value.uintVal;
    // VARIANT_TRUE is -1, so it is mapped to 1.
    case VT_BOOL: return value.boolVal != VARIANT_FALSE ? 1 : 0;
    default: return std::nullopt;
    }
}

// before and after are the same column's values around the gap. Step counts on from before: 10
// gives 11, then 12. Rules without a number give NaN.
double LostValue(LostFill rule, const GridClock& clock, const LostRow& row, double before, double after)
{
    switch (rule) {
    case LostFill::Segment: return static_cast<double>(row.segment);
    case LostFill::Step: return before + static_cast<double>(row.k);
    // As the Mirvex reader: (field - 1) / rate, and the segment's start before it.
    case LostFill::FieldTime: return static_cast<double>(row.place - 1) / clock.rate;
    case LostFill::SegmentTime:
        // Goes through SecondsOf, so a totalSecsRate of 0 leaves just the segment's start.
        return clock.Start(row.segment) + SecondsOf(clock.PlaceInSegment(row.segment, row.place) - 1, clock.totalSecsRate);
    case LostFill::StampTime: return StampSecondsOf(Between(before, after, row.k, row.fields));
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

// Must see every record in order, as skips add up until the segment changes. Records 1, 2, 3 with
// skips 0, 0, 2 get places 1, 2, 5: a record's own skip counts before it, so the gap opens ahead
// of that record.
int64_t GridPlacer::Place(LONG segment, int64_t field, int64_t skip)
{
    if (m_layout.count != GridCount::RecordsWithSkips) return field;
    if (!m_started || segment != m_segment) {
        m_started = true;
        m_segment = segment;
        m_skips = 0;
    }
    m_skips += skip;
    return field + m_skips;
}

std::u16string TimeTextOf(double seconds)
{
    OLECHAR buffer[20] = {};
    const int length = FormatTimeText(seconds, buffer);
    // A length of 0 or less gives an empty text.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length > 0 ? length : 0));
}

// Hours, minutes, seconds and hundredths: 3661.239 gives 01:01:01:24. Hours run past 99 without
// wrapping; a negative or non-finite time gives an empty text.
std::u16string StampTextOf(double seconds)
{
    const std::optional<int64_t> hundredths = HundredthsOf(seconds);
    if (!hundredths) return std::u16string();
    const int64_t total = *hundredths;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(total / 360000),
                  static_cast<long long>(total / 6000 % 60), static_cast<long long>(total / 100 % 60),
                  static_cast<long long>(total % 100));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Rounds to the time its stamp would show, 3661.239 to 3661.24. A time that has no stamp comes
// back unchanged.
double StampSecondsOf(double seconds)
{
    const std::optional<int64_t> hundredths = HundredthsOf(seconds);
    if (!hundredths) return seconds;
    const int64_t total = *hundredths;
    // The stamp's parts, added up as the Vistrel reader adds them.
    const double hours = static_cast<double>(total / 360000);
    const double minutes = static_cast<double>(total / 6000 % 60);
    const double wholeSeconds = static_cast<double>(total / 100 % 60);
    // The order of the additions matters, since another order could differ in the last bit.
    return static_cast<double>(total % 100) / 100.0 + (hours * 3600.0 + minutes * 60.0 + wholeSeconds);
}

// For each column the index of the recognition column that applies to it, or -1. Only gaze and
// pupil columns get one: left_gaze_x takes left_pupil_recogn.
std::vector<int> RecognitionCover(const std::vector<std::u16string>& items)
{
    std::vector<int> cover(items.size(), -1);
    const int only = IndexOf(items, u"pupil_recogn");
    const int left = IndexOf(items, u"left_pupil_recogn");
    const int right = IndexOf(items, u"right_pupil_recogn");
    for (size_t i = 0; i < items.size(); ++i) {
        const std::u16string& name = items[i];
        if (Contains(name, u"recogn")) continue;
        if (!Contains(name, u"gaze") && !Contains(name, u"pupil")) continue;
        if (left >= 0 && StartsWith(name, u"left_")) {
            cover[i] = left;
        } else if (right >= 0 && StartsWith(name, u"right_")) {
            // An eye's column never falls back to the unprefixed pupil_recogn; without its own
            // side's column it stays at -1.
            cover[i] = right;
        } else if (only >= 0 && !StartsWith(name, u"left_") && !StartsWith(name, u"right_")) {
            cover[i] = only;
        }
    }
    return cover;
}

}  // namespace kivclient
