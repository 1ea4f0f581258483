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

#include "column_builder.h"
#include "column_keys.h"
#include "kiv_session.h"

namespace py = pybind11;
using kivpy::ColumnTable;
using kivpy::LibraryFailure;
using kivpy::RecordArray;
using kivpy::RecordWalk;
using kivpy::Session;

namespace {

PyObject* g_errorType = nullptr;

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

std::string Hex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

void RaiseLibraryFailure(const LibraryFailure& failure)
{
    std::u16string message(failure.Operation().begin(), failure.Operation().end());
    message += u" failed";
    const std::u16string& reason = failure.Text().empty() ? failure.MessageBox() : failure.Text();
    if (!reason.empty()) message += u": " + reason;
    const std::string hex = Hex(failure.Result());
    message += u" (HRESULT " + std::u16string(hex.begin(), hex.end()) + u")";
    py::object error = py::reinterpret_borrow<py::object>(g_errorType)(PyText(message));
    error.attr("operation") = failure.Operation();
    error.attr("hresult") = static_cast<unsigned long>(static_cast<uint32_t>(failure.Result()));
    error.attr("text") = PyText(failure.Text());
    error.attr("message_box") = PyText(failure.MessageBox());
    PyErr_SetObject(g_errorType, error.ptr());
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
constexpr size_t kRecordsBetweenSignals = size_t{1} << 18;

// Reads the window into typed columns: one array per item, in item order. The GIL is released
// for the read and taken back between its pieces, long enough to see a Ctrl-C.
py::list ToNumpy(const std::shared_ptr<Session>& session, const kivpy::Window& window, unsigned threads,
                 kivpy::TextForm form)
{
    const std::vector<std::u16string>& items = session->Items();
    std::unique_ptr<ColumnTable> table;
    {
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        RecordWalk walk(session, window);
        table = std::make_unique<ColumnTable>(items, static_cast<size_t>(walk.UpperBound()), form);
        walk.ReadAllInto(*table, threads, kRecordsBetweenSignals, [] {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        });
    }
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
        return out;
    }
    for (size_t i = 0; i < table->Count(); ++i) {
        if (table->NotAscii(i)) {
            throw py::value_error("text_dtype=\"bytes\" takes ASCII texts only, and item \"" +
                                  std::string(PyText(table->Name(i))) + "\" holds another");
        }
    }
    for (size_t i = 0; i < table->Count(); ++i) out.append(ArrayOf(*table, i));
    return out;
}

py::dict HeaderDict(const kivpy::HeaderInfo& h)
{
    py::dict d;
    d["eyedat_file_name"] = PyText(h.eyedat_file_name);
    d["version"] = h.version;
    d["system_type"] = PyText(h.system_type);
    d["monocular_or_binocular"] = PyText(h.monocular_or_binocular);
    d["eyd_or_ehd"] = PyText(h.eyd_or_ehd);
    d["update_rate"] = h.update_rate;
    d["distance_units"] = PyText(h.distance_units);
    d["angle_units"] = PyText(h.angle_units);
    d["user_description"] = PyText(h.user_description);
    d["creation_time"] = PyText(h.creation_time);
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

    g_errorType = PyErr_NewExceptionWithDoc(
        "kivfile.Error",
        "A call into the library failed. Attributes: operation (the IKIVFile method), hresult (its "
        "HRESULT as an unsigned number), text (the library's last-error text) and message_box (the "
        "text of any message box the library raised meanwhile).",
        PyExc_Exception, nullptr);
    if (g_errorType == nullptr) throw py::error_already_set();
    m.attr("Error") = py::handle(g_errorType);
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const LibraryFailure& f) {
            RaiseLibraryFailure(f);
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
               std::optional<LONG> endMs, unsigned threads, bool textBytes) {
                return ToNumpy(s, WindowOf(segment, startMs, endMs), threads,
                               textBytes ? kivpy::TextForm::Bytes : kivpy::TextForm::CodePoints);
            },
            py::arg("segment") = py::none(), py::arg("start_ms") = py::none(), py::arg("end_ms") = py::none(),
            py::arg("threads") = 1, py::arg("text_bytes") = false);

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
