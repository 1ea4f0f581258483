// The rate grid of the client layer as the Python package uses it: the package reads the records
// into columns, and the grid (computed here, as for every client) tells where each goes and what
// the rows of lost fields hold.
#include "analysis_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <map>
#include <stdexcept>
#include <utility>

#include "kiv_session.h"
#include "rate_grid.h"
#include "record_window.h"
#include "recording_events.h"

namespace py = pybind11;

namespace {

// The names are what Python sees in the "fill" property. Missing has no case of its own and comes
// out through the default, as would a rule added later without a case here.
const char* RuleName(kivclient::LostFill rule)
{
    switch (rule) {
    case kivclient::LostFill::Segment: return "segment";
    case kivclient::LostFill::Step: return "step";
    case kivclient::LostFill::FieldTime: return "field_time";
    case kivclient::LostFill::SegmentTime: return "segment_time";
    case kivclient::LostFill::StampTime: return "stamp_time";
    case kivclient::LostFill::TimeText: return "time_text";
    case kivclient::LostFill::StampText: return "stamp_text";
    default: return "missing";
    }
}

// The layout and the clock of a read of the session's file: the clock has the rates in use and the
// start of every segment that the records read lie in.
struct GridOfFile {
    kivclient::GridLayout layout;
    kivclient::GridClock clock;
};

// Works in two phases: the columns are Python arrays, so what is needed from them is first copied
// into a plain map under the GIL; the session is then read without the GIL but under the library
// lock.
GridOfFile GridOf(kivpy::Session& session, const py::array_t<int64_t, py::array::forcecast>& segments,
                  const py::array_t<int64_t, py::array::forcecast>& fields,
                  const std::optional<py::array_t<int64_t, py::array::forcecast>>& skips)
{
    // The first row read of each segment: its time counts the fields lost before it.
    std::map<LONG, std::pair<int64_t, int64_t>> firstRows;
    auto segment = segments.unchecked<1>();
    auto field = fields.unchecked<1>();
    // Stops at the shorter column, because the lengths are not compared until the PyGrid
    // constructor, which runs after this function.
    for (py::ssize_t i = 0; i < segments.size() && i < fields.size(); ++i) {
        const int64_t skip = skips && i < skips->size() ? skips->unchecked<1>()(i) : 0;
        // emplace leaves an existing entry alone, so the first row wins: rows (1, 10), (1, 11),
        // (2, 5) as segment and field leave 1 -> 10 and 2 -> 5.
        firstRows.emplace(static_cast<LONG>(segment(i)), std::make_pair(field(i), skip));
    }
    // The GIL is given up before waiting for the library lock; a thread that waited for the lock
    // with the GIL in hand could block the lock's holder when that one needs the GIL. Locals are
    // destroyed in reverse order, so the lock object goes before the GIL is taken back. Keep these
    // two lines in this order.
    py::gil_scoped_release nogil;
    auto lock = kivpy::LockLibrary();
    session.StartRead();
    kivclient::Recording& recording = session.Recording();
    kivclient::TimeBase base(recording);
    if (recording.CarriesField()) {
        // The map hands over one row per segment in ascending segment number, whatever order the
        // columns had. A recording that carries no field skips this step, and the clock is then
        // taken without any row.
        for (const auto& [s, first] : firstRows) base.Next(s, first.first, first.second);
    }
    return {kivclient::GridLayout::For(recording.Items(), recording.CarriesField(), base.SkipItem()), base.Clock()};
}

// The grid of one read: its layout and where its rows come from.
class PyGrid {
public:
    // Builds the whole grid at once: the placer turns the segment, field and skip of a row into
    // its place, and the grid takes that place with the row's time. Rows go in the order of the
    // columns, which is also the order that Expand expects of its stored values.
    PyGrid(GridOfFile grid, const py::array_t<int64_t, py::array::forcecast>& segments,
           const py::array_t<int64_t, py::array::forcecast>& fields,
           const std::optional<py::array_t<int64_t, py::array::forcecast>>& skipColumn,
           const py::array_t<double, py::array::forcecast>& times)
        : m_layout(std::move(grid.layout)), m_grid(std::move(grid.clock))
    {
        const py::ssize_t n = segments.size();
        // The loop below reads the columns with unchecked access and n as its bound, so equal
        // lengths have to be settled here.
        if (fields.size() != n || times.size() != n || (skipColumn && skipColumn->size() != n)) {
            throw py::value_error("the columns differ in length");
        }
        py::array_t<int64_t, py::array::forcecast> skips(n);
        if (skipColumn) {
            std::copy(skipColumn->data(), skipColumn->data() + n, skips.mutable_data());
        } else {
            // Without a skip column each row gets a skip of 0, the same value that GridOf assumes,
            // and the loop needs no second form.
            std::fill(skips.mutable_data(), skips.mutable_data() + n, 0);
        }
        // Uses the member, not the parameter: grid.layout has been moved from by now.
        kivclient::GridPlacer placer(m_layout);
        auto segment = segments.unchecked<1>();
        auto field = fields.unchecked<1>();
        auto time = times.unchecked<1>();
        auto skip = skips.unchecked<1>();
        try {
            for (py::ssize_t i = 0; i < n; ++i) {
                const LONG s = static_cast<LONG>(segment(i));
                m_grid.Add(s, placer.Place(s, field(i), skip(i)), time(i));
            }
        } catch (const std::length_error& error) {
            // Python gets a ValueError with the same text, and no RateGrid object comes into
            // being.
            throw py::value_error(error.what());
        }
    }

    py::list Fill() const
    {
        py::list rules;
        for (kivclient::LostFill rule : m_layout.fill) rules.append(RuleName(rule));
        return rules;
    }

    py::array_t<int64_t> Sources() const { return ArrayOf(m_grid.Sources()); }
    py::array_t<double> Times() const { return ArrayOf(m_grid.Times()); }

    // Spreads one value per record read over the grid rows, with the item's fill rule deciding
    // what the lost rows hold.
    py::array_t<double> Expand(size_t item, const py::array_t<double, py::array::forcecast>& stored) const
    {
        // The grid is handed a bare pointer below and cannot see the array's length, so it is
        // compared here.
        if (static_cast<size_t>(stored.size()) != m_grid.StoredRows()) throw py::value_error("one value per record read");
        // An item past the end of the layout is treated as Missing instead of raising an error.
        const kivclient::LostFill rule = item < m_layout.fill.size() ? m_layout.fill[item] : kivclient::LostFill::Missing;
        return ArrayOf(m_grid.Expand(rule, stored.data()));
    }

    // The basis is a column already in grid form: BasisOf names the item, Expand makes its grid
    // column, and that column comes in here. An item past the end of the layout gives an empty
    // list.
    std::vector<std::u16string> LostTexts(size_t item, const py::array_t<double, py::array::forcecast>& basis) const
    {
        if (item >= m_layout.fill.size()) return {};
        const double* data = basis.data();
        return m_grid.LostTexts(m_layout.fill[item], std::vector<double>(data, data + basis.size()));
    }

    int BasisOf(size_t item) const { return m_layout.BasisOf(item); }
    size_t Rows() const { return m_grid.Rows(); }

    py::list Lost() const
    {
        py::list out;
        for (const kivclient::LostInterval& lost : m_grid.Lost()) {
            py::dict entry;
            entry["segment"] = lost.segment;
            entry["first_field"] = lost.firstField;
            entry["fields"] = lost.fields;
            entry["before"] = lost.before;
            entry["onset"] = lost.onset;
            entry["duration"] = lost.duration;
            out.append(entry);
        }
        return out;
    }

private:
    // Copies into a new array on each call, so changes that Python makes to a result do not reach
    // the grid.
    template <typename T>
    static py::array_t<T> ArrayOf(const std::vector<T>& values)
    {
        py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
        std::copy(values.begin(), values.end(), out.mutable_data());
        return out;
    }

    // Kept after construction because Fill, Expand, LostTexts and BasisOf look up the items' rules
    // in it.
    kivclient::GridLayout m_layout;
    kivclient::RateGrid m_grid;
};

}  // namespace

void BindAnalysis(py::module_& m)
{
    py::class_<PyGrid>(m, "RateGrid",
                       "The rate grid of one read: one row per video field (Vistrel: per frame) from each "
                       "segment's first record read to its last.")
        .def(py::init([](kivpy::Session& session, py::array_t<int64_t, py::array::forcecast> segments,
                         py::array_t<int64_t, py::array::forcecast> fields,
                         std::optional<py::array_t<int64_t, py::array::forcecast>> skips,
                         py::array_t<double, py::array::forcecast> times) {
                 // GridOf finishes before the constructor starts, so the library lock is free
                 // again and the GIL is held while the rows are placed.
                 return std::make_unique<PyGrid>(GridOf(session, segments, fields, skips), segments, fields, skips,
                                                 times);
             }),
             py::arg("session"), py::arg("segments"), py::arg("fields"), py::arg("skips"), py::arg("times"))
        .def_property_readonly("fill", &PyGrid::Fill, "How a lost row fills each item")
        .def_property_readonly("rows", &PyGrid::Rows)
        .def("sources", &PyGrid::Sources, "Per grid row: the index of the record read it shows, or -1")
        .def("times", &PyGrid::Times, "The recording time of every grid row")
        .def("expand", &PyGrid::Expand, py::arg("item"), py::arg("stored"),
             "The grid column of a numeric item from its values as read (NaN where a lost row has none)")
        .def("lost_texts", &PyGrid::LostTexts, py::arg("item"), py::arg("basis"),
             "The texts of a text item in the lost rows, from the grid column of its basis item")
        .def("basis_of", &PyGrid::BasisOf, py::arg("item"))
        .def("lost", &PyGrid::Lost, "The intervals of lost fields");
    m.def(
        "rate_in_use",
        [](kivpy::Session& session) {
            // The rate is returned as a C++ value; pybind11 converts it after the lambda has ended
            // and the GIL is back.
            py::gil_scoped_release nogil;
            auto lock = kivpy::LockLibrary();
            return session.Recording().Rate();
        },
        py::arg("session"), "The record rate in use: the exact rate when one was set, else the file's own");
    m.def(
        "read_events",
        [](kivpy::Session& session, std::optional<LONG> segment, std::optional<LONG> startMs, std::optional<LONG> endMs) {
            // Declared outside the block so that the events outlive the lock. The tuples below are
            // Python objects and must be built after the block has given the GIL back.
            kivclient::EventsRead read;
            {
                py::gil_scoped_release nogil;
                auto lock = kivpy::LockLibrary();
                session.StartRead();
                read = kivclient::ReadEvents(session.Recording(), kivclient::Window{segment, startMs, endMs}, false);
            }
            py::list rows;
            for (const kivclient::Event& event : read.events) {
                // The test is for presence, not for value, so an event whose number is 0 still
                // gives the int 0 and not its text.
                const py::object value = event.number ? py::object(py::int_(*event.number)) : py::cast(event.text);
                // An empty channel becomes None, so Python never sees an empty string there.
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
