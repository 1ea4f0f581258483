/*
 * Exposes a Session to Python as the Reader class and adds open_reader, which returns one.
 * Properties and methods turn the session's C++ data into lists, dicts and tuples, while records
 * and columns pass the shared session and a Window on to RecordsOf and ToNumpy. Work that needs
 * the library lock gives up the GIL first, either through WithoutGil or with its own release, and
 * regains it after the lock is free. Python objects are made and read while the GIL is held.
 */
#include "reader_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bulk_columns.h"
#include "column_keys.h"
#include "kiv_session.h"
#include "py_text.h"
#include "record_iterator.h"

namespace py = pybind11;
using kivpy::PyText;
using kivpy::RecordsOf;
using kivpy::Session;
using kivpy::ToNumpy;
using kivpy::WideOf;
using kivpy::WindowOf;

namespace {


// The recording times of rows given by their segments, fields and lost fields before them.
py::array_t<double> RecordingTimes(const std::shared_ptr<Session>& session, const py::array_t<LONG>& segments,
                                   const py::array_t<int64_t>& fields, const std::optional<py::array_t<int64_t>>& skips)
{
    const py::ssize_t n = segments.size();
    // The loop below reads all three columns with one index, so five segments with four skips must
    // end here as a ValueError.
    if (fields.size() != n || (skips && skips->size() != n)) throw py::value_error("the columns differ in length");
    std::vector<LONG> segmentOf(segments.data(), segments.data() + n);
    std::vector<int64_t> fieldOf(fields.data(), fields.data() + n);
    // Without a skips column each row counts zero lost fields.
    std::vector<int64_t> skipOf(static_cast<size_t>(n), 0);
    if (skips) skipOf.assign(skips->data(), skips->data() + n);
    // A plain vector, because a numpy array may not be created while the GIL is released.
    std::vector<double> times(static_cast<size_t>(n));
    {
        // Declared before the lock, so it is destroyed after it: the library lock is free before
        // this thread waits for the GIL again. In the other order a thread could hold the lock
        // while waiting for the GIL, and block one that holds the GIL and wants the lock.
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        session->StartRead();
        // A single base takes the rows in array order, from the first to the last.
        kivclient::TimeBase base(session->Recording());
        for (size_t i = 0; i < times.size(); ++i) times[i] = base.Next(segmentOf[i], fieldOf[i], skipOf[i]);
    }
    // The GIL is held again from here on, as the new array needs it.
    py::array_t<double> out(n);
    std::copy(times.begin(), times.end(), out.mutable_data());
    return out;
}


// Builds Python objects, so it needs the GIL; the header binding fetches the HeaderInfo without
// the GIL and calls this afterwards.
py::dict HeaderDict(const kivpy::HeaderInfo& h)
{
    py::dict d;
    // The name's bytes that are not UTF-8 become surrogate escapes, as os.fsdecode gives them.
    PyObject* name = PyUnicode_DecodeUTF8(h.eyedat_file_name.data(), static_cast<Py_ssize_t>(h.eyedat_file_name.size()),
                                          "surrogateescape");
    if (name == nullptr) throw py::error_already_set();
    // The decoder returned a new reference, which the str takes over without adding another.
    d["eyedat_file_name"] = py::reinterpret_steal<py::str>(name);
    d["version"] = h.version;
    d["system_type"] = py::str(h.system_type);
    d["monocular_or_binocular"] = py::str(h.monocular_or_binocular);
    d["eyd_or_ehd"] = py::str(h.eyd_or_ehd);
    d["update_rate"] = h.update_rate;
    d["distance_units"] = py::str(h.distance_units);
    d["angle_units"] = py::str(h.angle_units);
    d["user_description"] = py::str(h.user_description);
    d["creation_time"] = py::str(h.creation_time);
    d["number_of_segments"] = h.number_of_segments;
    d["number_of_overtimes"] = h.number_of_overtimes;
    return d;
}

// Runs a call that takes the library lock without holding the GIL meanwhile.
template <typename Call>
auto WithoutGil(Call call)
{
    // The call must not touch Python objects. Its result is complete before the destructor regains
    // the GIL, and an exception passes through the same destructor, so it too reaches pybind11
    // with the GIL held.
    py::gil_scoped_release nogil;
    return call();
}

}  // namespace

void BindReader(py::module_& m)
{
    // Held by shared_ptr, so that a record iterator can keep the session alive after Python has
    // dropped its Reader.
    py::class_<Session, std::shared_ptr<Session>>(m, "Reader")
        .def_property_readonly("closed", [](const Session& s) { return !s.IsOpen(); })
        .def_property_readonly("new_time_format", &Session::NewTimeFormat)
        .def_property_readonly("items",
                               [](const Session& s) {
                                   // A new list on each access: a caller who changes it does not
                                   // change the session's names.
                                   py::list names;
                                   for (const auto& name : s.Items()) names.append(PyText(name));
                                   return names;
                               })
        .def_property_readonly("column_keys",
                               [](const Session& s) {
                                   py::list keys;
                                   // The keys are derived again from the item names on each
                                   // access, not stored here.
                                   for (const auto& key : kivclient::ColumnKeys(s.Items())) keys.append(PyText(key));
                                   return keys;
                               })
        .def_property_readonly("segment_count", &Session::SegmentCount)
        .def_property_readonly("overtime_count", &Session::OvertimeCount)
        .def_property_readonly("open_messages",
                               [](const Session& s) {
                                   py::list texts;
                                   for (const auto& text : s.OpenMessages()) texts.append(PyText(text));
                                   return texts;
                               })
        .def("close", [](Session& s) { WithoutGil([&] { s.Close(); return 0; }); })
        .def("header", [](Session& s) { return HeaderDict(WithoutGil([&] { return s.Header(); })); })
        .def("segments",
             [](Session& s) {
                 py::list out;
                 // WithoutGil returns by value, so the loop owns the segment infos, and the GIL is
                 // back before the first dict is made.
                 for (const auto& info : WithoutGil([&] { return s.Segments(); })) {
                     py::dict d;
                     d["segment"] = info.segment;
                     d["numberDataRecords"] = info.numberDataRecords;
                     d["startTime"] = info.startTime;
                     d["stopTime"] = info.stopTime;
                     d["startVideoAnnotationCount"] = info.startVideoAnnotationCount;
                     d["startVideoAnnotationCountRightEye"] = info.startVideoAnnotationCountRightEye;
                     out.append(d);
                 }
                 return out;
             })
        .def("overtimes",
             [](Session& s) {
                 py::list out;
                 // As in segments: fetched without the GIL, then turned into dicts with it.
                 for (const auto& info : WithoutGil([&] { return s.Overtimes(); })) {
                     py::dict d;
                     d["overtimeNo"] = info.overtimeNo;
                     d["overtimeCount"] = info.overtimeCount;
                     d["segment"] = info.segment;
                     d["videoFieldCount"] = info.videoFieldCount;
                     d["fileFieldCount"] = info.fileFieldCount;
                     out.append(d);
                 }
                 return out;
             })
        .def("video",
             [](Session& s) {
                 const auto info = WithoutGil([&] { return s.Video(); });
                 // The three values are told apart by position alone, so their order is part of
                 // the interface.
                 return py::make_tuple(info.isCsvFile, PyText(info.videoFile), info.startRecord);
             })
        .def(
            "records",
            [](const std::shared_ptr<Session>& s, std::optional<LONG> segment, std::optional<LONG> startMs,
               std::optional<LONG> endMs) { return RecordsOf(s, WindowOf(segment, startMs, endMs)); },
            py::arg("segment") = py::none(), py::arg("start_ms") = py::none(), py::arg("end_ms") = py::none())
        .def(
            "columns",
            [](const std::shared_ptr<Session>& s, std::optional<LONG> segment, std::optional<LONG> startMs,
               std::optional<LONG> endMs, unsigned threads, bool textBytes, bool keep) {
                // An argument left at None stays unset in the window: columns(segment=2) passes a
                // segment but no start or end.
                return ToNumpy(s, WindowOf(segment, startMs, endMs), threads,
                               textBytes ? kivpy::TextForm::Bytes : kivpy::TextForm::CodePoints, keep);
            },
            py::arg("segment") = py::none(), py::arg("start_ms") = py::none(), py::arg("end_ms") = py::none(),
            py::arg("threads") = 1, py::arg("text_bytes") = false, py::arg("keep") = false)
        .def_property_readonly("path", [](const Session& s) { return PyText(s.Path()); })
        .def_property_readonly("time_item",
                               [](Session& s) {
                                   // The lock lives inside the lambda, so it is released before
                                   // WithoutGil regains the GIL. The result is copied out before
                                   // the temporary TimeBase goes.
                                   return WithoutGil([&] {
                                       auto lock = kivpy::LockLibrary();
                                       return kivclient::TimeBase(s.Recording()).Item();
                                   });
                               })
        .def_property_readonly("skip_item",
                               [](Session& s) {
                                   // Same order of GIL and lock as in time_item.
                                   return WithoutGil([&] {
                                       auto lock = kivpy::LockLibrary();
                                       return kivclient::TimeBase(s.Recording()).SkipItem();
                                   });
                               })
        .def(
            "recording_times",
            [](const std::shared_ptr<Session>& s, py::array_t<LONG, py::array::forcecast> segments,
               py::array_t<int64_t, py::array::forcecast> fields,
               std::optional<py::array_t<int64_t, py::array::forcecast>> skips) {
                // The array types let numpy convert other element types first, so an int32 fields
                // column arrives here as int64.
                return RecordingTimes(s, segments, fields, skips);
            },
            py::arg("segments"), py::arg("fields"), py::arg("skips") = py::none(),
            "The recording time of each row of a read of Zaltor or Mirvex records from their segment and "
            "video field columns (and, for Zaltor, their overtime_count column); reads again the records "
            "before a window's first row when their lost fields count.");

    m.def(
        "open_reader",
        [](const py::str& path, bool newTimeFormat, std::optional<double> rate) {
            // Converted before the GIL is released, since WideOf reads a Python str and creates a
            // bytes object. The lambda below then uses only C++ values.
            const std::u16string wide = WideOf(path);
            return WithoutGil([&] { return Session::Open(wide, newTimeFormat, rate); });
        },
        py::arg("path"), py::arg("new_time_format"), py::arg("rate") = py::none());
}
