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

// What the grid and the times need of each record read.
struct PlacedRow {
    LONG segment;
    int64_t number;
    int64_t field;
    int64_t skip;
    double time;  // the record's own time item, where it has one (Vistrel)
};

}  // namespace

EventTableRead ReadEventTable(Recording& recording, const Window& window, bool keep)
{
    const std::vector<std::u16string>& items = recording.Items();
    const double rate = recording.Rate();
    TimeBase base(recording);
    const GridLayout layout = GridLayout::For(items, recording.CarriesField(), base.SkipItem());
    EventCollector collector(items, rate, SceneVideoOf(recording));
    std::vector<PlacedRow> rows;
    EventTableRead read;
    try {
        RecordWalk walk(recording, window);
        while (walk.Next()) {
            const VARIANT* values = walk.Values();
            PlacedRow row{walk.Segment(), walk.Number(), walk.Number(), 0, std::numeric_limits<double>::quiet_NaN()};
            if (base.SkipItem() >= 0) row.skip = IntegerOf(values[base.SkipItem()]).value_or(0);
            if (!recording.CarriesField() && layout.fieldItem >= 0) {
                row.field = IntegerOf(values[layout.fieldItem]).value_or(row.number);
            }
            if (base.Item() >= 0) row.time = SecondsOf(values[base.Item()]);
            rows.push_back(row);
            collector.Add(row.segment, row.number, values);
        }
    } catch (const Failure& failure) {
        if (!keep || failure.Kind() == FailureKind::Usage) throw;
        read.failure = failure;
    }
    // The times after the walk: the time base may read the records before a window's first.
    std::vector<double> times;
    times.reserve(rows.size());
    for (const PlacedRow& row : rows) times.push_back(base.Item() >= 0 ? row.time : base.Next(row.segment, row.number, row.skip));
    RateGrid grid(base.Clock());
    GridPlacer placer(layout);
    for (size_t r = 0; r < rows.size(); ++r) {
        grid.Add(rows[r].segment, placer.Place(rows[r].segment, rows[r].field, rows[r].skip), times[r]);
    }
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
