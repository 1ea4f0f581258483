/*
 * Turns a bulk read of a session window into one numpy array per item, without copying the
 * finished columns. ToNumpy fills a ColumnTable with the GIL released and the library locked,
 * then, with the GIL back, hands each column's storage to an array that frees it. A window without
 * records takes a separate path that gives empty arrays of matching types.
 */
#include "bulk_columns.h"

#include <pybind11/numpy.h>

#include <optional>
#include <string>
#include <vector>

#include "py_errors.h"
#include "py_text.h"

namespace py = pybind11;

namespace kivpy {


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

namespace {

// The column as a numpy array that owns the column's storage: numeric elements, or texts in
// cells as wide as the longest one, as numpy lays out "<U" and "S" arrays.
py::array ArrayOf(ColumnTable& table, size_t item)
{
    const auto size = static_cast<py::ssize_t>(table.Size());
    size_t width = 0;
    // Release has to come before the dtype is made, because it sets the cell width: a longest text
    // of 12 code points gives "<U12".
    std::unique_ptr<kivpy::ColumnStorage> storage = table.Release(item, &width);
    const bool bytes = table.Form() == kivpy::TextForm::Bytes;
    const py::dtype dtype = table.Type(item) == VT_BSTR ? py::dtype((bytes ? "S" : "<U") + std::to_string(width))
                                                        : DtypeOf(table.Type(item));
    if (storage == nullptr) return py::array(dtype, std::vector<py::ssize_t>{0});
    unsigned char* cells = storage->Data();
    // The capsule is made before the unique_ptr lets go, so the storage is still freed if making
    // it throws. As the array's base it then keeps the cells alive as long as the array.
    py::capsule owner(storage.get(), [](void* p) { delete static_cast<kivpy::ColumnStorage*>(p); });
    storage.release();
    return py::array(dtype, std::vector<py::ssize_t>{size}, cells, owner);
}

// Records read between two looks at Ctrl-C.
constexpr size_t kRecordsBetweenSignals = size_t{1} << 20;

}  // namespace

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
        // The bound is only a first reservation; the table grows if more rows come.
        table = std::make_unique<ColumnTable>(items, static_cast<size_t>(walk.UpperBound()), form);
        try {
            walk.ReadAllInto(*table, threads, kRecordsBetweenSignals, [] {
                py::gil_scoped_acquire gil;
                // This is not a Failure, so it passes the handler below and Ctrl-C ends the read
                // even with keep.
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            });
        } catch (const kivclient::Failure& failure) {
            if (!keep || failure.Kind() == kivclient::FailureKind::Usage) throw;
            // Held as a C++ copy for now, since ErrorOf makes a Python object and the GIL is still
            // released here.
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
            // An item without a probed type becomes VT_EMPTY, which DtypeOf maps to an object
            // array.
            const VARTYPE vt = i < types.size() ? types[i] : static_cast<VARTYPE>(VT_EMPTY);
            if (vt == VT_BSTR) {
                out.append(py::array(py::dtype(form == kivpy::TextForm::Bytes ? "S1" : "<U1"), std::vector<py::ssize_t>{0}));
            } else {
                out.append(py::array(DtypeOf(vt), std::vector<py::ssize_t>{0}));
            }
        }
        return py::make_tuple(out, failure);
    }
    // PutText keeps just the low byte of each unit in the bytes form, so a column flagged here
    // holds altered text. All columns are checked before the first is released.
    for (size_t i = 0; i < table->Count(); ++i) {
        if (table->NotAscii(i)) {
            throw py::value_error("text_dtype=\"bytes\" takes ASCII texts only, and item \"" +
                                  std::string(PyText(table->Name(i))) + "\" holds another");
        }
    }
    for (size_t i = 0; i < table->Count(); ++i) out.append(ArrayOf(*table, i));
    return py::make_tuple(out, failure);
}

}  // namespace kivpy
