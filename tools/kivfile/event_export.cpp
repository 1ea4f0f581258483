#include "event_export.h"

#include <limits>

#include "recording_events.h"

namespace kivfile {
namespace {

VARIANT Real(double value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
    return v;
}

VARIANT Whole(int64_t value)
{
    VARIANT v;
    VariantInit(&v);
    if (value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max()) {
        V_VT(&v) = VT_I4;
        V_I4(&v) = static_cast<LONG>(value);
    } else {
        V_VT(&v) = VT_R8;  // a count beyond 32 bits (damaged frame numbers), still exact below 2^53
        V_R8(&v) = static_cast<double>(value);
    }
    return v;
}

// A text, or an empty VARIANT (an empty field, JSON null) for none.
VARIANT Text(const std::u16string& text)
{
    VARIANT v;
    VariantInit(&v);
    if (text.empty()) return v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    // A failed allocation gives an empty field rather than a string VARIANT with a null pointer.
    if (V_BSTR(&v) == nullptr) V_VT(&v) = VT_EMPTY;
    return v;
}

std::vector<VARIANT> RowOf(const kivclient::Event& event)
{
    std::vector<VARIANT> row;
    row.push_back(Real(event.onset));
    row.push_back(Real(event.duration));
    row.push_back(Text(std::u16string(event.kind.begin(), event.kind.end())));
    // A number takes precedence; the text is used only when there is none.
    row.push_back(event.number ? Whole(*event.number) : Text(event.text));
    row.push_back(Text(event.channel));
    row.push_back(Whole(event.segment));
    row.push_back(Whole(event.record));
    return row;
}

}  // namespace

const std::vector<std::string> kEventColumns = {"onset", "duration", "kind", "value", "channel", "segment", "record"};

ExportOutcome ExportEvents(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                           const kivclient::WatchedSink& output)
{
    ExportOutcome outcome;
    writer.WriteItemNames(kEventColumns);
    // Segment by segment, so that output that fails stops the read before the next segment
    // (the events are ordered by segment first, so the table is the same).
    const LONG first = window.segment ? *window.segment : 1;
    const LONG last = window.segment ? *window.segment : recording.SegmentCount();
    for (LONG segment = first; segment <= last && !output.Failed(); ++segment) {
        kivclient::Window one = window;
        one.segment = segment;
        kivclient::EventsRead read;
        try {
            read = kivclient::ReadEvents(recording, one, true);
        } catch (const kivclient::Failure& failure) {
            return FailedOutcome(failure, outcome.records);
        }
        for (const kivclient::Event& event : read.events) {
            if (output.Failed()) break;  // the rest would be lost anyway
            std::vector<VARIANT> row = RowOf(event);
            writer.WriteRecord(row);
            ClearValues(row);
            ++outcome.records;
        }
        if (read.failure) return FailedOutcome(*read.failure, outcome.records);
    }
    return outcome;
}

}  // namespace kivfile
