/*
 * Gives Python one tuple per record of a window. RecordsOf wraps a session and a window in a
 * RecordIterator, whose RecordWalk reads a record under the library lock without the GIL; the
 * values are then checked and converted with the GIL held. The walk must not be stale when a
 * further record is asked for.
 */
#include "record_iterator.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "column_builder.h"
#include "py_text.h"

namespace py = pybind11;

namespace kivpy {
namespace {

// One VARIANT of a record as the Python value of its type.
py::object ValueOf(const VARIANT& v)
{
    switch (v.vt) {
    // Through signed char, because plain char is unsigned on some platforms: the byte 0xFF must
    // give -1, not 255.
    case VT_I1: return py::int_(static_cast<int>(static_cast<signed char>(v.cVal)));
    case VT_UI1: return py::int_(static_cast<unsigned>(v.bVal));
    case VT_I2: return py::int_(static_cast<int>(v.iVal));
    case VT_UI2: return py::int_(static_cast<unsigned>(v.uiVal));
    case VT_I4: return py::int_(static_cast<long>(v.lVal));
    case VT_UI4: return py::int_(static_cast<unsigned long>(v.ulVal));
    // Widening is exact, so the single nearest 0.1 shows as 0.10000000149011612.
    case VT_R4: return py::float_(static_cast<double>(v.fltVal));
    case VT_R8: return py::float_(v.dblVal);
    case VT_BOOL: return py::bool_(v.boolVal != VARIANT_FALSE);
    case VT_BSTR: return PyText(v.bstrVal);
    default:
        throw LibraryFailure("ReadDataRecord", E_UNEXPECTED, u"a value has the VARIANT type " + kivpy::TypeName(v.vt),
                             u"");
    }
}

// Next indexes the result up to itemCount, so a missing array or another length must fail here.
// The record has to outlive the returned pointer.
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
        // Outside the inner block, as its values are still read after the lock is gone.
        RecordArray record;
        {
            py::gil_scoped_release nogil;
            auto lock = kivpy::LockLibrary();
            // Tested before staleness: a finished iterator keeps ending normally even if the file
            // has since been closed.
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

}  // namespace

kivpy::Window WindowOf(std::optional<LONG> segment, std::optional<LONG> startMs, std::optional<LONG> endMs)
{
    kivpy::Window window;
    window.segment = segment;
    window.startMs = startMs;
    window.endMs = endMs;
    return window;
}

py::object RecordsOf(std::shared_ptr<Session> session, const Window& window)
{
    // Passed as a temporary, so pybind11 moves it; the unique_ptr inside rules out a copy.
    return py::cast(RecordIterator(std::move(session), window));
}

void BindRecordIterator(py::module_& m)
{
    // Has no constructor for Python, so instances come from RecordsOf, whose cast fails until this
    // has run.
    py::class_<RecordIterator>(m, "RecordIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &RecordIterator::Next);
}

}  // namespace kivpy
