// The events of a read of a recording (see events.h), for the command-line tool, the Python
// package and every other client: the records of a window walked once, their recording times
// from the time base and their lost fields from the rate grid.
#pragma once
#include <optional>
#include <vector>

#include "client_failure.h"
#include "events.h"
#include "record_window.h"
#include "recording.h"

namespace kivclient {

struct EventsRead {
    std::vector<Event> events;
    // With keep: the failure that ended the read; the events are those of the records before it.
    std::optional<Failure> failure;
};

// Throws Failure (a usage failure always; any other unless keep is set).
EventsRead ReadEvents(Recording& recording, const Window& window, bool keep);

}  // namespace kivclient
