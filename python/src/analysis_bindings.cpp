// The analysis helpers of the client layer as the Python package uses them: the rate in use, the
// events of a window and the items that a pupil recognition item marks.
#include "analysis_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "kiv_session.h"
#include "rate_grid.h"
#include "recording_events.h"

namespace py = pybind11;

// Registers three functions on the module. The two that take a session drop the GIL before they
// wait for the library lock, and build Python objects only after the lock is given back and the
// GIL retaken. The recognition cover is bound directly and runs with the GIL held.
void BindAnalysis(py::module_& m)
{
    m.def(
        "rate_in_use",
        [](kivpy::Session& session) {
            py::gil_scoped_release nogil;
            auto lock = kivpy::LockLibrary();
            return session.Recording().Rate();
        },
        py::arg("session"), "The record rate in use: the exact rate when one was set, else the file's own");
    m.def(
        "read_events",
        [](kivpy::Session& session, std::optional<LONG> segment, std::optional<LONG> startMs, std::optional<LONG> endMs) {
            kivclient::EventsRead read;
            {
                // The GIL goes first, then the lock: ToNumpy retakes the GIL while it holds the
                // lock, so waiting for the lock with the GIL held could deadlock. Leaving the
                // block undoes both in reverse order.
                py::gil_scoped_release nogil;
                auto lock = kivpy::LockLibrary();
                session.StartRead();
                read = kivclient::ReadEvents(session.Recording(), kivclient::Window{segment, startMs, endMs}, false);
            }
            py::list rows;
            for (const kivclient::Event& event : read.events) {
                // A number wins over the text, and a number of 0 still counts as present.
                const py::object value = event.number ? py::object(py::int_(*event.number)) : py::cast(event.text);
                const py::object channel = event.channel.empty() ? py::object(py::none()) : py::cast(event.channel);
                rows.append(py::make_tuple(event.onset, event.duration, event.kind, value, channel, event.segment,
                                           event.record));
            }
            return rows;
        },
        py::arg("session"), py::arg("segment") = py::none(), py::arg("start_ms") = py::none(),
        py::arg("end_ms") = py::none(),
        "The events of a window: (onset, duration, kind, value, channel, segment, record) tuples");
    m.def("recognition_cover", &kivclient::RecognitionCover, py::arg("items"),
          "For each item, the pupil recognition item that marks it as not obtained, or -1");
}
