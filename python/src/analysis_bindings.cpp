// The analysis helpers of the client layer as the Python package uses them: the rate in use, the
// events of a window and the items that a pupil recognition item marks.
#include "analysis_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "kiv_session.h"
#include "rate_grid.h"
#include "recording_events.h"

namespace py = pybind11;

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
            kivclient::EventTableRead read;
            {
                py::gil_scoped_release nogil;
                auto lock = kivpy::LockLibrary();
                session.StartRead();
                read = kivclient::ReadEventTable(session.Recording(), kivclient::Window{segment, startMs, endMs}, false);
            }
            const kivclient::EventTable& table = read.table;
            // Each kind's and channel's name made once, shared by the rows that have it.
            std::vector<py::object> kinds, channels;
            for (int k = 0; k <= static_cast<int>(kivclient::EventKind::SegmentEnd); ++k) {
                kinds.push_back(py::str(kivclient::KindName(static_cast<kivclient::EventKind>(k))));
            }
            for (const std::u16string& name : table.channelNames) channels.push_back(py::cast(name));
            py::list rows(table.Size());
            for (size_t r = 0; r < table.Size(); ++r) {
                const kivclient::EventKind kind = table.kind[r];
                const py::object value = kivclient::HasText(kind) ? py::cast(table.TextOf(r)) : py::object(py::int_(table.value[r]));
                const py::object channel = table.channel[r] == kivclient::EventTable::kNoChannel
                                               ? py::object(py::none())
                                               : channels[table.channel[r]];
                rows[r] = py::make_tuple(table.onset[r], table.duration[r], kinds[static_cast<size_t>(kind)], value,
                                         channel, table.segment[r], table.record[r]);
            }
            return rows;
        },
        py::arg("session"), py::arg("segment") = py::none(), py::arg("start_ms") = py::none(),
        py::arg("end_ms") = py::none(),
        "The events of a window: (onset, duration, kind, value, channel, segment, record) tuples");
    m.def("recognition_cover", &kivclient::RecognitionCover, py::arg("items"),
          "For each item, the pupil recognition item that marks it as not obtained, or -1");
}
