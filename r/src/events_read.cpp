// The events of a window, as the command's events table and every other client give them.
#include "file_session.h"
#include "recording_events.h"

namespace kivr {

// Turns the list of events into parallel columns, filled inside the guarded call: index i of onset
// through record describes one event, while damage stands apart from the rows.
EventData ReadEvents(const Request& request)
{
    EventData data;
    Guarded(data, [&] {
        FileSession session(request);
        const kivclient::Window window = session.Window(request);
        const kivclient::EventsRead read = kivclient::ReadEvents(session.Recording(), window, request.keep);
        // A failure does not end the read here: the events returned beside it still become rows
        // below.
        if (read.failure) data.damage.push_back(FailureDataOf(*read.failure));
        for (const kivclient::Event& event : read.events) {
            // Each pass must append to all eight columns, or later rows would shift against each
            // other.
            data.onset.push_back(event.onset);
            data.duration.push_back(event.duration);
            data.kind.push_back(event.kind);
            data.value.push_back(event.number);
            data.text.push_back(kivclient::Utf8(event.text));
            data.channel.push_back(kivclient::Utf8(event.channel));
            data.segment.push_back(event.segment);
            data.record.push_back(event.record);
        }
    });
    return data;
}

}  // namespace kivr
