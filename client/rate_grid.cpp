#include "rate_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "time_text.h"

namespace kivclient {
namespace {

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

}  // namespace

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
        if (layout.totalSecsItem >= 0) layout.fill[layout.totalSecsItem] = LostFill::Interpolate;
        if (fieldsCounted && layout.timeSecsItem >= 0) layout.fill[layout.timeSecsItem] = LostFill::Interpolate;
        const int time = IndexOf(items, u"time");
        if (time >= 0 && layout.totalSecsItem >= 0) layout.fill[time] = LostFill::TimeText;
    } else {
        layout.count = GridCount::Frame;
        layout.fieldItem = IndexOf(items, u"frame");
        for (const char16_t* name : {u"sample", u"frame"}) {
            const int item = IndexOf(items, name);
            if (item >= 0) layout.fill[item] = LostFill::Step;
        }
        if (layout.timeSecsItem >= 0) {
            layout.fill[layout.timeSecsItem] = LostFill::Interpolate;
            const int stamp = IndexOf(items, u"time_stamp");
            if (stamp >= 0) layout.fill[stamp] = LostFill::StampText;
        }
    }
    return layout;
}

int GridLayout::BasisOf(size_t item) const
{
    if (item >= fill.size()) return -1;
    if (fill[item] == LostFill::TimeText) return totalSecsItem;
    if (fill[item] == LostFill::StampText) return timeSecsItem;
    return -1;
}

RateGrid::RateGrid(double rate) : m_rate(rate) {}

void RateGrid::Add(LONG segment, int64_t place, double time)
{
    if (!m_places.empty()) {
        const Stored& previous = m_places.back();
        // Places are 32-bit numbers plus sums of lost-field counts, far inside int64_t.
        if (previous.segment == segment && place > previous.place + 1) {
            const int64_t fields = place - previous.place - 1;
            LostInterval lost;
            lost.segment = segment;
            lost.firstField = previous.place + 1;
            lost.fields = fields;
            lost.before = m_places.size() - 1;
            lost.onset = LostValue(LostFill::Interpolate, segment, previous.time, time, 1, fields);
            lost.duration = static_cast<double>(fields) / m_rate;
            m_lost.push_back(lost);
            // Held below what any count of rows could reach; CheckRows refuses far less.
            m_lostTotal = fields > kMaxLostFields ? kMaxLostFields + 1 : std::min(m_lostTotal + fields, kMaxLostFields + 1);
        }
    }
    m_places.push_back({segment, place, time});
}

void RateGrid::CheckRows() const
{
    if (m_lostTotal > kMaxLostFields) {
        throw std::length_error("more than " + std::to_string(kMaxLostFields) +
                                " lost video fields between the records read: too many to give rows");
    }
}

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

std::vector<double> RateGrid::Expand(LostFill rule, const double* stored) const
{
    CheckRows();
    std::vector<double> column;
    column.reserve(Rows());
    size_t next = 0;
    for (size_t i = 0; i < m_places.size(); ++i) {
        column.push_back(stored[i]);
        if (next >= m_lost.size() || m_lost[next].before != i) continue;
        const LostInterval& lost = m_lost[next++];
        const double before = stored[i];
        const double after = stored[i + 1];  // a loss always lies between two records read
        for (int64_t k = 1; k <= lost.fields; ++k) column.push_back(LostValue(rule, lost.segment, before, after, k, lost.fields));
    }
    return column;
}

std::vector<double> RateGrid::Times() const
{
    std::vector<double> times;
    times.reserve(m_places.size());
    for (const Stored& stored : m_places) times.push_back(stored.time);
    return Expand(LostFill::Interpolate, times.data());
}

std::vector<std::u16string> RateGrid::LostTexts(LostFill rule, const std::vector<double>& basisColumn) const
{
    std::vector<std::u16string> texts;
    const std::vector<int64_t> sources = Sources();
    for (size_t row = 0; row < sources.size() && row < basisColumn.size(); ++row) {
        if (sources[row] >= 0) continue;
        if (rule == LostFill::TimeText) {
            texts.push_back(TimeTextOf(basisColumn[row]));
        } else if (rule == LostFill::StampText) {
            texts.push_back(StampTextOf(basisColumn[row]));
        } else {
            texts.emplace_back();
        }
    }
    return texts;
}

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
    case VT_BOOL: return value.boolVal != VARIANT_FALSE ? 1 : 0;
    default: return std::nullopt;
    }
}

double LostValue(LostFill rule, LONG segment, double before, double after, int64_t k, int64_t fields)
{
    switch (rule) {
    case LostFill::Segment: return static_cast<double>(segment);
    case LostFill::Step: return before + static_cast<double>(k);
    case LostFill::Interpolate:
        return before + (after - before) * static_cast<double>(k) / static_cast<double>(fields + 1);
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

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
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length > 0 ? length : 0));
}

std::u16string StampTextOf(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) return std::u16string();
    // Hundredths, held to what an int32 count of seconds can give, as the time text is.
    const double hundredths = std::floor(seconds * 100.0 + 0.5);
    const int64_t total = hundredths < 214748364700.0 ? static_cast<int64_t>(hundredths) : 214748364700;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(total / 360000),
                  static_cast<long long>(total / 6000 % 60), static_cast<long long>(total / 100 % 60),
                  static_cast<long long>(total % 100));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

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
            cover[i] = right;
        } else if (only >= 0 && !StartsWith(name, u"left_") && !StartsWith(name, u"right_")) {
            cover[i] = only;
        }
    }
    return cover;
}

}  // namespace kivclient
