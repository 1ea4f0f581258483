// The extension module kivfile._kivfile: the file object of the package, its record iterator
// and the bulk reader that fills typed numpy columns. The pure-Python part (kivfile/__init__.py)
// adds open(), the pandas view and the documentation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis_bindings.h"
#include "bids_bindings.h"
#include "column_builder.h"
#include "column_keys.h"
#include "grid_bindings.h"
#include "module_version.h"
#include "version_resource.h"
#include "kiv_session.h"

namespace py = pybind11;
using kivpy::ColumnTable;
using kivpy::LibraryFailure;
using kivpy::RecordArray;
using kivpy::RecordWalk;
using kivpy::Session;

namespace {


py::str PyText(const std::u16string& text)
{
    int byteOrder = -1;  // little endian, as char16_t is here
    PyObject* object = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                             static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", &byteOrder);
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(object);
}

py::object PyText(BSTR text)
{
    if (text == nullptr) return py::str("");
    return PyText(std::u16string(text, SysStringLen(text)));
}

std::u16string WideOf(const py::str& text)
{
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass");
    if (bytes == nullptr) throw py::error_already_set();
    py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
    const char* data = PyBytes_AS_STRING(bytes);
    const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(bytes));
    std::u16string out(size / 2, u'\0');
    std::memcpy(out.data(), data, size);
    return out;
}

// The package's error classes (kivfile.Error and its subclasses), handed over by the package
// at import: kivfile/__init__.py defines them.
struct ErrorTypes {
    py::object error, missing, directory, permission, damaged;
};
ErrorTypes* g_errorTypes = nullptr;

py::object OptionalInt(const std::optional<int64_t>& value)
{
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// The Python exception of a failure, not raised: kivfile.Error (or the subclass of its kind)
// with the failure's context as attributes; ValueError for a usage failure.
py::object ErrorOf(const kivclient::Failure& failure)
{
    const kivclient::FailureContext& context = failure.Context();
    if (failure.Kind() == kivclient::FailureKind::Usage) {
        return py::reinterpret_borrow<py::object>(PyExc_ValueError)(PyText(failure.Message()));
    }
    if (g_errorTypes == nullptr) return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(PyText(failure.Message()));
    py::object type = g_errorTypes->error;
    switch (failure.Kind()) {
    case kivclient::FailureKind::Missing: type = g_errorTypes->missing; break;
    case kivclient::FailureKind::Directory: type = g_errorTypes->directory; break;
    case kivclient::FailureKind::NoPermission: type = g_errorTypes->permission; break;
    case kivclient::FailureKind::Damaged: type = g_errorTypes->damaged; break;
    default: break;
    }
    py::object error = type(PyText(failure.Message()));
    error.attr("path") = context.path.empty() ? py::object(py::none()) : py::object(PyText(context.path));
    error.attr("operation") = context.operation;
    error.attr("segment") = context.segment ? py::object(py::int_(*context.segment)) : py::object(py::none());
    error.attr("record") = OptionalInt(context.record);
    error.attr("overtime") = context.overtime ? py::object(py::int_(*context.overtime)) : py::object(py::none());
    error.attr("hresult") = static_cast<unsigned long>(static_cast<uint32_t>(context.hresult));
    error.attr("reason") = PyText(context.reason);
    return error;
}

void RaiseFailure(const kivclient::Failure& failure)
{
    py::object error = ErrorOf(failure);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// One VARIANT of a record as the Python value of its type.
py::object ValueOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1: return py::int_(static_cast<int>(static_cast<signed char>(v.cVal)));
    case VT_UI1: return py::int_(static_cast<unsigned>(v.bVal));
    case VT_I2: return py::int_(static_cast<int>(v.iVal));
    case VT_UI2: return py::int_(static_cast<unsigned>(v.uiVal));
    case VT_I4: return py::int_(static_cast<long>(v.lVal));
    case VT_UI4: return py::int_(static_cast<unsigned long>(v.ulVal));
    case VT_R4: return py::float_(static_cast<double>(v.fltVal));
    case VT_R8: return py::float_(v.dblVal);
    case VT_BOOL: return py::bool_(v.boolVal != VARIANT_FALSE);
    case VT_BSTR: return PyText(v.bstrVal);
    default:
        throw LibraryFailure("ReadDataRecord", E_UNEXPECTED, u"a value has the VARIANT type " + kivpy::TypeName(v.vt),
                             u"");
    }
}

kivpy::Window WindowOf(std::optional<LONG> segment, std::optional<LONG> startMs, std::optional<LONG> endMs)
{
    kivpy::Window window;
    window.segment = segment;
    window.startMs = startMs;
    window.endMs = endMs;
    return window;
}

const VARIANT* CheckedValues(const RecordArray& record, size_t itemCount)
{
    LONG count = 0;
    const VARIANT* values = record.Values(&count);
    if (values == nullptr || static_cast<size_t>(count) != itemCount) {
        throw LibraryFailure("ReadDataRecord", E_UNEXPECTED,
                             u"a record does not hold one value for each item name", u"");
    }
    return values;
}

class RecordIterator {
public:
    RecordIterator(std::shared_ptr<Session> session, const kivpy::Window& window) : m_session(std::move(session))
    {
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        m_walk = std::make_unique<RecordWalk>(m_session, window);
    }

    py::tuple Next()
    {
        RecordArray record;
        {
            py::gil_scoped_release nogil;
            auto lock = kivpy::LockLibrary();
            if (m_done) throw py::stop_iteration();
            if (m_walk->Stale()) {
                throw std::runtime_error("the file was closed or read by another call since this iteration began");
            }
            if (!m_walk->Next(record)) {
                m_done = true;
                throw py::stop_iteration();
            }
        }
        const size_t count = m_session->Items().size();
        const VARIANT* values = CheckedValues(record, count);
        py::tuple out(count);
        for (size_t i = 0; i < count; ++i) out[i] = ValueOf(values[i]);
        return out;
    }

private:
    std::shared_ptr<Session> m_session;
    std::unique_ptr<RecordWalk> m_walk;
    bool m_done = false;
};

py::dtype DtypeOf(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return py::dtype::of<int8_t>();
    case VT_UI1: return py::dtype::of<uint8_t>();
    case VT_I2: return py::dtype::of<int16_t>();
    case VT_UI2: return py::dtype::of<uint16_t>();
    case VT_I4: return py::dtype::of<int32_t>();
    case VT_UI4: return py::dtype::of<uint32_t>();
    case VT_R4: return py::dtype::of<float>();
    case VT_R8: return py::dtype::of<double>();
    case VT_BOOL: return py::dtype::of<bool>();
    default: return py::dtype("O");
    }
}

// The column as a numpy array that owns the column's storage: numeric elements, or texts in
// cells as wide as the longest one, as numpy lays out "<U" and "S" arrays.
py::array ArrayOf(ColumnTable& table, size_t item)
{
    const auto size = static_cast<py::ssize_t>(table.Size());
    size_t width = 0;
    std::unique_ptr<kivpy::ColumnStorage> storage = table.Release(item, &width);
    const bool bytes = table.Form() == kivpy::TextForm::Bytes;
    const py::dtype dtype = table.Type(item) == VT_BSTR ? py::dtype((bytes ? "S" : "<U") + std::to_string(width))
                                                        : DtypeOf(table.Type(item));
    if (storage == nullptr) return py::array(dtype, std::vector<py::ssize_t>{0});
    unsigned char* cells = storage->Data();
    py::capsule owner(storage.get(), [](void* p) { delete static_cast<kivpy::ColumnStorage*>(p); });
    storage.release();
    return py::array(dtype, std::vector<py::ssize_t>{size}, cells, owner);
}

// Records read between two looks at Ctrl-C.
constexpr size_t kRecordsBetweenSignals = size_t{1} << 20;

// Reads the window into typed columns: one array per item, in item order. The GIL is released
// for the read and taken back between its pieces, long enough to see a Ctrl-C.
// With keep, a failed read keeps the records read before it, and the failure comes back as the
// second element of the result (else None); a usage failure is never kept.
py::tuple ToNumpy(const std::shared_ptr<Session>& session, const kivpy::Window& window, unsigned threads,
                  kivpy::TextForm form, bool keep)
{
    const std::vector<std::u16string>& items = session->Items();
    std::unique_ptr<ColumnTable> table;
    std::optional<kivclient::Failure> kept;
    {
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        RecordWalk walk(session, window);
        table = std::make_unique<ColumnTable>(items, static_cast<size_t>(walk.UpperBound()), form);
        try {
            walk.ReadAllInto(*table, threads, kRecordsBetweenSignals, [] {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            });
        } catch (const kivclient::Failure& failure) {
            if (!keep || failure.Kind() == kivclient::FailureKind::Usage) throw;
            kept.emplace(failure);
        }
    }
    const py::object failure = kept ? ErrorOf(*kept) : py::object(py::none());
    py::list out;
    if (table->Size() == 0) {
        // No record in the window: the types of the file's first record, if it has one.
        std::vector<VARTYPE> types;
        {
            py::gil_scoped_release nogil;
            types = session->ProbeTypes();
        }
        for (size_t i = 0; i < items.size(); ++i) {
            const VARTYPE vt = i < types.size() ? types[i] : static_cast<VARTYPE>(VT_EMPTY);
            if (vt == VT_BSTR) {
                out.append(py::array(py::dtype(form == kivpy::TextForm::Bytes ? "S1" : "<U1"), std::vector<py::ssize_t>{0}));
            } else {
                out.append(py::array(DtypeOf(vt), std::vector<py::ssize_t>{0}));
            }
        }
        return py::make_tuple(out, failure);
    }
    for (size_t i = 0; i < table->Count(); ++i) {
        if (table->NotAscii(i)) {
            throw py::value_error("text_dtype=\"bytes\" takes ASCII texts only, and item \"" +
                                  std::string(PyText(table->Name(i))) + "\" holds another");
        }
    }
    for (size_t i = 0; i < table->Count(); ++i) out.append(ArrayOf(*table, i));
    return py::make_tuple(out, failure);
}

// The recording times of rows given by their segments, fields and lost fields before them.
py::array_t<double> RecordingTimes(const std::shared_ptr<Session>& session, const py::array_t<LONG>& segments,
                                   const py::array_t<int64_t>& fields, const std::optional<py::array_t<int64_t>>& skips)
{
    const py::ssize_t n = segments.size();
    if (fields.size() != n || (skips && skips->size() != n)) throw py::value_error("the columns differ in length");
    std::vector<LONG> segmentOf(segments.data(), segments.data() + n);
    std::vector<int64_t> fieldOf(fields.data(), fields.data() + n);
    std::vector<int64_t> skipOf(static_cast<size_t>(n), 0);
    if (skips) skipOf.assign(skips->data(), skips->data() + n);
    std::vector<double> times(static_cast<size_t>(n));
    {
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        session->StartRead();
        kivclient::TimeBase base(session->Recording());
        for (size_t i = 0; i < times.size(); ++i) times[i] = base.Next(segmentOf[i], fieldOf[i], skipOf[i]);
    }
    py::array_t<double> out(n);
    std::copy(times.begin(), times.end(), out.mutable_data());
    return out;
}

py::dict HeaderDict(const kivpy::HeaderInfo& h)
{
    py::dict d;
    // The name's bytes that are not UTF-8 become surrogate escapes, as os.fsdecode gives them.
    PyObject* name = PyUnicode_DecodeUTF8(h.eyedat_file_name.data(), static_cast<Py_ssize_t>(h.eyedat_file_name.size()),
                                          "surrogateescape");
    if (name == nullptr) throw py::error_already_set();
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
    py::gil_scoped_release nogil;
    return call();
}

}  // namespace

PYBIND11_MODULE(_kivfile, m)
{
    m.doc() = "Reads eye-tracker recordings through the KIVFileLib2 interface IKIVFile.";
    BindAnalysis(m);
    BindGrid(m);
    BindBids(m);

    m.def(
        "version",
        [] {
            const std::vector<uint8_t> resource = BuildVersionResource();
            std::string reason;
            const std::string version = kivclient::ResourceVersion(resource.data(), reason);
            if (version.empty()) throw std::runtime_error("the library's version resource gives no version: " + reason);
            return version;
        },
        "The library's version, as its version resource gives it.");
    m.def(
        "set_error_types",
        [](py::object error, py::object missing, py::object directory, py::object permission, py::object damaged) {
            // Kept for the life of the process, as the module is.
            if (g_errorTypes == nullptr) g_errorTypes = new ErrorTypes();
            *g_errorTypes = ErrorTypes{error, missing, directory, permission, damaged};
        },
        "Names the package's error classes: Error and its subclasses for a missing file, a folder, "
        "a file that may not be read and a damaged file.");
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const kivclient::Failure& f) {
            RaiseFailure(f);
        }
    });

    py::class_<RecordIterator>(m, "RecordIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &RecordIterator::Next);

    py::class_<Session, std::shared_ptr<Session>>(m, "Reader")
        .def_property_readonly("closed", [](const Session& s) { return !s.IsOpen(); })
        .def_property_readonly("new_time_format", &Session::NewTimeFormat)
        .def_property_readonly("items",
                               [](const Session& s) {
                                   py::list names;
                                   for (const auto& name : s.Items()) names.append(PyText(name));
                                   return names;
                               })
        .def_property_readonly("column_keys",
                               [](const Session& s) {
                                   py::list keys;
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
                 return py::make_tuple(info.isCsvFile, PyText(info.videoFile), info.startRecord);
             })
        .def(
            "records",
            [](const std::shared_ptr<Session>& s, std::optional<LONG> segment, std::optional<LONG> startMs,
               std::optional<LONG> endMs) { return RecordIterator(s, WindowOf(segment, startMs, endMs)); },
            py::arg("segment") = py::none(), py::arg("start_ms") = py::none(), py::arg("end_ms") = py::none())
        .def(
            "columns",
            [](const std::shared_ptr<Session>& s, std::optional<LONG> segment, std::optional<LONG> startMs,
               std::optional<LONG> endMs, unsigned threads, bool textBytes, bool keep) {
                return ToNumpy(s, WindowOf(segment, startMs, endMs), threads,
                               textBytes ? kivpy::TextForm::Bytes : kivpy::TextForm::CodePoints, keep);
            },
            py::arg("segment") = py::none(), py::arg("start_ms") = py::none(), py::arg("end_ms") = py::none(),
            py::arg("threads") = 1, py::arg("text_bytes") = false, py::arg("keep") = false)
        .def_property_readonly("path", [](const Session& s) { return PyText(s.Path()); })
        .def_property_readonly("time_item",
                               [](Session& s) {
                                   return WithoutGil([&] {
                                       auto lock = kivpy::LockLibrary();
                                       return kivclient::TimeBase(s.Recording()).Item();
                                   });
                               })
        .def_property_readonly("skip_item",
                               [](Session& s) {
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
                return RecordingTimes(s, segments, fields, skips);
            },
            py::arg("segments"), py::arg("fields"), py::arg("skips") = py::none(),
            "The recording time of each row of a read of Zaltor or Mirvex records from their segment and "
            "video field columns (and, for Zaltor, their overtime_count column); reads again the records "
            "before a window's first row when their lost fields count.");

    m.def(
        "column_keys", [](const std::vector<std::u16string>& names) { return kivclient::ColumnKeys(names); },
        py::arg("names"), "The names made unique as column keys: a repeated name gets \".1\", \".2\", ...");
    m.def(
        "open_reader",
        [](const py::str& path, bool newTimeFormat, std::optional<double> rate) {
            const std::u16string wide = WideOf(path);
            return WithoutGil([&] { return Session::Open(wide, newTimeFormat, rate); });
        },
        py::arg("path"), py::arg("new_time_format"), py::arg("rate") = py::none());
}
