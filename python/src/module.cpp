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
#include "record_column_sink.h"

namespace py = pybind11;
using kivpy::Column;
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

// Hands the column's storage to a numpy array of that type and size.
py::array ArrayOwning(Column& column, const py::dtype& dtype, py::ssize_t size)
{
    std::unique_ptr<kivpy::ColumnStorage> storage = column.ReleaseStorage();
    if (storage == nullptr) return py::array(dtype, std::vector<py::ssize_t>{0});
    unsigned char* cells = storage->Data();
    py::capsule owner(storage.get(), [](void* p) { delete static_cast<kivpy::ColumnStorage*>(p); });
    storage.release();
    return py::array(dtype, std::vector<py::ssize_t>{size}, cells, owner);
}

// The column as a numpy array; a numeric column hands its storage to the array, and so does a
// text column whose texts are all of one length (a time text, say), whose code points are then
// already laid out as numpy's fixed-width text.
py::array ArrayOf(Column& column)
{
    const auto size = static_cast<py::ssize_t>(column.Size());
    if (column.Type() == VT_BSTR) {
        // Fixed-width text: every text padded with zeros to the longest one.
        const size_t longest = column.LongestText();
        const size_t width = longest > 0 ? longest : 1;
        const py::dtype dtype("<U" + std::to_string(width));
        // No text is longer than the longest, so if together they fill size x longest code
        // points, each of them is exactly that long.
        if (longest > 0 && column.CodePoints().size() == column.Size() * longest) return ArrayOwning(column, dtype, size);
        py::array out(dtype, std::vector<py::ssize_t>{size});
        char32_t* cells = static_cast<char32_t*>(out.mutable_data());
        std::memset(cells, 0, column.Size() * width * sizeof(char32_t));
        size_t begin = 0;
        for (size_t row = 0; row < column.Size(); ++row) {
            const size_t end = column.TextEnd(row);
            std::memcpy(cells + row * width, column.CodePoints().data() + begin, (end - begin) * sizeof(char32_t));
            begin = end;
        }
        return out;
    }
    return ArrayOwning(column, DtypeOf(column.Type()), size);
}

[[noreturn]] void ThrowTypeMismatch(const Column& column, VARTYPE found)
{
    if (column.Type() == VT_EMPTY) {
        throw LibraryFailure("ReadDataRecord", E_UNEXPECTED,
                             u"item \"" + column.Name() + u"\" has the VARIANT type " + kivpy::TypeName(found), u"");
    }
    throw LibraryFailure("ReadDataRecord", E_UNEXPECTED,
                         u"item \"" + column.Name() + u"\" is " + kivpy::TypeName(column.Type()) +
                             u" in one record and " + kivpy::TypeName(found) + u" in another",
                         u"");
}

std::vector<Column> EmptyColumns(const std::vector<std::u16string>& items, size_t capacity)
{
    std::vector<Column> columns;
    columns.reserve(items.size());
    for (const std::u16string& name : items) columns.emplace_back(name, capacity);
    return columns;
}

// Every record of the window through ReadDataRecord. Needs the library lock.
std::vector<Column> ColumnsFromRecords(const std::shared_ptr<Session>& session, const kivpy::Window& window)
{
    const std::vector<std::u16string>& items = session->Items();
    RecordWalk walk(session, window);
    std::vector<Column> columns = EmptyColumns(items, static_cast<size_t>(walk.UpperBound()));
    RecordArray record;
    bool first = true;
    while (walk.Next(record)) {
        const VARIANT* values = CheckedValues(record, items.size());
        if (first) {
            // Every item of the first record must have a column before any is filled.
            for (size_t i = 0; i < items.size(); ++i) {
                if (kivpy::ElementSize(values[i].vt) < 0) ThrowTypeMismatch(columns[i], values[i].vt);
            }
            first = false;
        }
        for (size_t i = 0; i < items.size(); ++i) {
            if (!columns[i].Stage(values[i])) ThrowTypeMismatch(columns[i], values[i].vt);
        }
        for (Column& column : columns) column.Commit();
        record.Reset();
    }
    return columns;
}

// Every record of the window taken from the blocks of a Mirvex file by the session's block
// reader: the same values without a record array per record. Needs the library lock.
std::vector<Column> ColumnsFromBlocks(const std::shared_ptr<Session>& session, const kivpy::Window& window)
{
    RecordWalk walk(session, window, kivpy::Route::BlockReader);
    std::vector<Column> columns = EmptyColumns(session->Items(), static_cast<size_t>(walk.UpperBound()));
    kivpy::RecordColumnSink sink(columns);
    while (walk.NextRunInto(sink)) {
        if (sink.Mismatch()) ThrowTypeMismatch(columns[sink.MismatchItem()], sink.MismatchType());
        sink.Commit();
    }
    return columns;
}

// Reads the window into typed columns: one array per item, in item order.
py::list ToNumpy(const std::shared_ptr<Session>& session, const kivpy::Window& window)
{
    const std::vector<std::u16string>& items = session->Items();
    std::vector<Column> columns;
    {
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        columns = session->HasBlockReader() ? ColumnsFromBlocks(session, window) : ColumnsFromRecords(session, window);
    }
    py::list out;
    if (columns.empty() || columns.front().Size() == 0) {
        // No record in the window: the types of the file's first record, if it has one.
        std::vector<VARTYPE> types;
        {
            py::gil_scoped_release nogil;
            types = session->ProbeTypes();
        }
        for (size_t i = 0; i < items.size(); ++i) {
            const VARTYPE vt = i < types.size() ? types[i] : static_cast<VARTYPE>(VT_EMPTY);
            if (vt == VT_BSTR) {
                out.append(py::array(py::dtype("<U1"), std::vector<py::ssize_t>{0}));
            } else {
                out.append(py::array(DtypeOf(vt), std::vector<py::ssize_t>{0}));
            }
        }
        return out;
    }
    for (Column& column : columns) out.append(ArrayOf(column));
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
               std::optional<LONG> endMs) { return ToNumpy(s, WindowOf(segment, startMs, endMs)); },
            py::arg("segment") = py::none(), py::arg("start_ms") = py::none(), py::arg("end_ms") = py::none());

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
