#include "recording_events.h"

#include <cmath>
#include <limits>

#include "rate_grid.h"

namespace kivclient {
namespace {

double SecondsOf(const VARIANT& value)
{
    if (value.vt == VT_R8) return value.dblVal;
    if (value.vt == VT_R4) return value.fltVal;
    return std::numeric_limits<double>::quiet_NaN();
}

// The scene video of a Vistrel file as the file object gives it right after the open: the
// video named on the first line that names one.
std::optional<SceneVideo> SceneVideoOf(Recording& recording)
{
    VARIANT_BOOL isCsvFile = VARIANT_FALSE;
    BSTR path = nullptr;
    LONG startRecord = 0;
    const HRESULT hr = recording.File()->GetVideoFileInfo(&isCsvFile, &path, &startRecord);
    if (FAILED(hr)) recording.Fail("GetVideoFileInfo", hr);
    std::optional<SceneVideo> video;
    if (isCsvFile != VARIANT_FALSE && path != nullptr && SysStringLen(path) > 0) {
        video = SceneVideo{std::u16string(reinterpret_cast<const char16_t*>(path), SysStringLen(path)), startRecord};
    }
    SysFreeString(path);
    return video;
}

}  // namespace

EventTableRead ReadEventTable(Recording& recording, const Window& window, bool keep)
{
    const std::vector<std::u16string>& items = recording.Items();
    const double rate = recording.Rate();
    TimeBase base(recording);
    const GridLayout layout = GridLayout::For(items, recording.CarriesField(), base.SkipItem());
    EventCollector collector(items, rate, SceneVideoOf(recording));
    // What the grid and the times need of each record read besides its number (the
    // collector's), as columns: only those the file's items call for.
    const bool ownField = !recording.CarriesField() && layout.fieldItem >= 0;
    std::vector<LONG> segments;
    std::vector<int64_t> fields, skips;
    std::vector<double> times;  // the records' own time item, where they have one (Vistrel)
    EventTableRead read;
    try {
        RecordWalk walk(recording, window);
        while (walk.Next()) {
            const VARIANT* values = walk.Values();
            segments.push_back(walk.Segment());
            if (base.SkipItem() >= 0) skips.push_back(IntegerOf(values[base.SkipItem()]).value_or(0));
            if (ownField) fields.push_back(IntegerOf(values[layout.fieldItem]).value_or(walk.Number()));
            if (base.Item() >= 0) times.push_back(SecondsOf(values[base.Item()]));
            collector.Add(walk.Segment(), walk.Number(), values);
        }
    } catch (const Failure& failure) {
        if (!keep || failure.Kind() == FailureKind::Usage) throw;
        read.failure = failure;
    }
    const std::vector<int64_t>& numbers = collector.Numbers();
    const size_t count = segments.size();
    auto skipOf = [&](size_t r) { return skips.empty() ? int64_t{0} : skips[r]; };
    // The times after the walk: the time base may read the records before a window's first.
    if (base.Item() < 0) {
        times.reserve(count);
        for (size_t r = 0; r < count; ++r) times.push_back(base.Next(segments[r], numbers[r], skipOf(r)));
    }
    RateGrid grid(base.Clock());
    GridPlacer placer(layout);
    for (size_t r = 0; r < count; ++r) {
        grid.Add(segments[r], placer.Place(segments[r], ownField ? fields[r] : numbers[r], skipOf(r)), times[r]);
    }
    std::vector<LONG>().swap(segments);
    std::vector<int64_t>().swap(fields);
    std::vector<int64_t>().swap(skips);
    read.table = collector.Finish(times, grid);
    return read;
}

EventsRead ReadEvents(Recording& recording, const Window& window, bool keep)
{
    EventTableRead read = ReadEventTable(recording, window, keep);
    return EventsRead{RowsOf(read.table), std::move(read.failure)};
}

EventsRead EventsOfEye(const EventsRead& read, const std::string& eye)
{
    const std::u16string other = eye == "left" ? u"right_" : u"left_";
    EventsRead own;
    own.failure = read.failure;
    for (const Event& event : read.events) {
        const bool validity = event.kind == KindName(EventKind::Blink) || event.kind == KindName(EventKind::TrackLoss);
        if (validity && event.channel.compare(0, other.size(), other) == 0) continue;
        own.events.push_back(event);
    }
    return own;
}

}  // namespace kivclient
