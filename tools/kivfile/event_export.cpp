#include "event_export.h"

#include <limits>
#include <memory>

#include "recording_events.h"

namespace kivfile {
namespace {

void SetReal(VARIANT& v, double value)
{
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
}

void SetWhole(VARIANT& v, int64_t value)
{
    if (value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max()) {
        V_VT(&v) = VT_I4;
        V_I4(&v) = static_cast<LONG>(value);
    } else {
        V_VT(&v) = VT_R8;  // a count beyond 32 bits (damaged frame numbers), still exact below 2^53
        V_R8(&v) = static_cast<double>(value);
    }
}

// A text, or an empty VARIANT (an empty field, JSON null) for none.
void SetText(VARIANT& v, BSTR text)
{
    if (text == nullptr) {
        V_VT(&v) = VT_EMPTY;
        return;
    }
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
}

struct BstrFree {
    void operator()(OLECHAR* text) const { SysFreeString(text); }
};
using OwnedText = std::unique_ptr<OLECHAR, BstrFree>;

// None for an empty text, which is written as no value.
OwnedText TextOf(const std::u16string& text)
{
    if (text.empty()) return nullptr;
    return OwnedText(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())));
}

// The texts a table's rows share, made once: the kinds' names and the channels' names.
class SharedTexts {
public:
    explicit SharedTexts(const kivclient::EventTable& table)
    {
        for (int k = 0; k <= static_cast<int>(kivclient::EventKind::SegmentEnd); ++k) {
            const std::string name = kivclient::KindName(static_cast<kivclient::EventKind>(k));
            m_kinds.push_back(TextOf(std::u16string(name.begin(), name.end())));
        }
        for (const std::u16string& name : table.channelNames) m_channels.push_back(TextOf(name));
    }
    BSTR Kind(kivclient::EventKind kind) const { return m_kinds[static_cast<size_t>(kind)].get(); }
    BSTR Channel(uint16_t channel) const
    {
        return channel == kivclient::EventTable::kNoChannel ? nullptr : m_channels.at(channel).get();
    }

private:
    std::vector<OwnedText> m_kinds;
    std::vector<OwnedText> m_channels;
};

// Writes the table's rows until output fails; the number written.
int64_t WriteTable(const kivclient::EventTable& table, RecordWriter& writer, const kivclient::WatchedSink& output)
{
    const SharedTexts shared(table);
    VARIANT row[7];
    for (VARIANT& v : row) VariantInit(&v);
    int64_t written = 0;
    for (size_t r = 0; r < table.Size() && !output.Failed(); ++r) {
        const kivclient::EventKind kind = table.kind[r];
        SetReal(row[0], table.onset[r]);
        SetReal(row[1], table.duration[r]);
        SetText(row[2], shared.Kind(kind));
        OwnedText text;  // only the few kinds with a text have one of their own
        if (kivclient::HasText(kind)) {
            text = TextOf(table.TextOf(r));
            SetText(row[3], text.get());
        } else {
            SetWhole(row[3], table.value[r]);
        }
        SetText(row[4], shared.Channel(table.channel[r]));
        SetWhole(row[5], table.segment[r]);
        SetWhole(row[6], table.record[r]);
        writer.WriteRecord(row, 7);
        ++written;
    }
    return written;
}

}  // namespace

const std::vector<std::string> kEventColumns = {"onset", "duration", "kind", "value", "channel", "segment", "record"};

ExportOutcome ExportEvents(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                           const kivclient::WatchedSink& output)
{
    ExportOutcome outcome;
    writer.WriteItemNames(kEventColumns);
    // Segment by segment, so that output that fails stops the read before the next segment
    // (the events are ordered by segment first, so the table is the same), and so that only one
    // segment's events are held at a time.
    const LONG first = window.segment ? *window.segment : 1;
    const LONG last = window.segment ? *window.segment : recording.SegmentCount();
    for (LONG segment = first; segment <= last && !output.Failed(); ++segment) {
        kivclient::Window one = window;
        one.segment = segment;
        kivclient::EventTableRead read;
        try {
            read = kivclient::ReadEventTable(recording, one, true);
        } catch (const kivclient::Failure& failure) {
            return FailedOutcome(failure, outcome.records);
        }
        outcome.records += WriteTable(read.table, writer, output);
        if (read.failure) return FailedOutcome(*read.failure, outcome.records);
    }
    return outcome;
}

}  // namespace kivfile
