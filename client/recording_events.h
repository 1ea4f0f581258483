// The events of a read of a recording (see events.h), for the command-line tool, the Python
// package and every other client: the records of a window walked once, their recording times
// from the time base and their lost fields from the rate grid.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "client_failure.h"
#include "events.h"
#include "record_window.h"
#include "recording.h"

namespace kivclient {

struct EventTableRead {
    EventTable table;
    // With keep: the failure that ended the read; the events are those of the records before it.
    std::optional<Failure> failure;
};

// Throws Failure (a usage failure always; any other unless keep is set).
EventTableRead ReadEventTable(Recording& recording, const Window& window, bool keep);

// The same read as rows, for the clients that take the events one by one.
struct EventsRead {
    std::vector<Event> events;
    std::optional<Failure> failure;
};

EventsRead ReadEvents(Recording& recording, const Window& window, bool keep);

// The events that go with one eye's samples ("left" or "right"): every event but the blinks and
// track losses of the other eye. A recording of one eye names no eye in its recognition item,
// so its blinks go with whichever eye it is.
EventsRead EventsOfEye(const EventsRead& read, const std::string& eye);

}  // namespace kivclient
