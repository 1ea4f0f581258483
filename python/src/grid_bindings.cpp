// The package's columns put on the rate grid by the client layer's one assembly (grid_columns.h),
// as every front end's are: numpy columns in, grid columns out in storage made here, which numpy
// adopts as it is. The package itself only shapes the result (masked arrays, Series).
#include "grid_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "column_storage.h"
#include "grid_columns.h"
#include "kiv_session.h"
#include "py_errors.h"
#include "record_window.h"

namespace py = pybind11;

namespace {

// The VARIANT type that a numpy column of the bulk read holds; VT_EMPTY for one without a type.
VARTYPE TypeOf(const py::array& array)
{
    const py::dtype dtype = array.dtype();
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    switch (kind) {
    case 'b': return VT_BOOL;
    case 'i': return size == 1 ? VT_I1 : size == 2 ? VT_I2 : size == 4 ? VT_I4 : VT_EMPTY;
    case 'u': return size == 1 ? VT_UI1 : size == 2 ? VT_UI2 : size == 4 ? VT_UI4 : VT_EMPTY;
    case 'f': return size == 4 ? VT_R4 : size == 8 ? VT_R8 : VT_EMPTY;
    case 'U':
    case 'S': return VT_BSTR;
    default: return VT_EMPTY;
    }
}

// One numpy column, read without the GIL: its type, its cells and their size.
struct NumpyColumn {
    VARTYPE vt = VT_EMPTY;
    const unsigned char* data = nullptr;
    size_t cell = 0;  // bytes per element (a text's cell: its width in code points or bytes)
    bool bytes = false;  // a text column of bytes ("S") rather than code points ("<U")
};

double NumberAt(const NumpyColumn& column, size_t row)
{
    const unsigned char* at = column.data + row * column.cell;
    switch (column.vt) {
    case VT_BOOL: return *at != 0 ? 1.0 : 0.0;
    case VT_I1: return *reinterpret_cast<const int8_t*>(at);
    case VT_UI1: return *at;
    case VT_I2: { int16_t v; std::memcpy(&v, at, sizeof v); return v; }
    case VT_UI2: { uint16_t v; std::memcpy(&v, at, sizeof v); return v; }
    case VT_I4: { int32_t v; std::memcpy(&v, at, sizeof v); return v; }
    case VT_UI4: { uint32_t v; std::memcpy(&v, at, sizeof v); return v; }
    case VT_R4: { float v; std::memcpy(&v, at, sizeof v); return v; }
    case VT_R8: { double v; std::memcpy(&v, at, sizeof v); return v; }
    default: return 0;
    }
}

class NumpyView final : public kivclient::StoredColumns {
public:
    // first: the record number of the first row where the rows are the records from it on (a
    // Vistrel window), else none (Zaltor and Mirvex records carry their numbers as items).
    NumpyView(const std::vector<NumpyColumn>& columns, size_t rows, std::optional<int64_t> first)
        : m_columns(columns), m_rows(rows), m_first(first)
    {
    }
    size_t Rows() const override { return m_rows; }
    VARTYPE Type(size_t item) const override { return m_columns[item].vt; }
    double Number(size_t item, size_t row) const override { return NumberAt(m_columns[item], row); }
    std::optional<int64_t> Record(size_t row) const override
    {
        if (!m_first) return std::nullopt;
        return *m_first + static_cast<int64_t>(row);
    }

private:
    const std::vector<NumpyColumn>& m_columns;
    size_t m_rows;
    std::optional<int64_t> m_first;
};

// A grid column as it will be handed to numpy: its storage, its dtype and its mask.
struct GridColumn {
    std::unique_ptr<kivpy::ColumnStorage> storage;
    std::string dtype;  // a numpy type string
    std::vector<uint8_t> mask;
    bool hasMask = false;
};

void Store(VARTYPE vt, double value, unsigned char* at)
{
    switch (vt) {
    case VT_BOOL: *at = value != 0 ? 1 : 0; break;
    case VT_I1: *reinterpret_cast<int8_t*>(at) = static_cast<int8_t>(value); break;
    case VT_UI1: *at = static_cast<uint8_t>(value); break;
    case VT_I2: { const auto v = static_cast<int16_t>(value); std::memcpy(at, &v, sizeof v); break; }
    case VT_UI2: { const auto v = static_cast<uint16_t>(value); std::memcpy(at, &v, sizeof v); break; }
    case VT_I4: { const auto v = static_cast<int32_t>(value); std::memcpy(at, &v, sizeof v); break; }
    case VT_UI4: { const auto v = static_cast<uint32_t>(value); std::memcpy(at, &v, sizeof v); break; }
    case VT_R4: { const auto v = static_cast<float>(value); std::memcpy(at, &v, sizeof v); break; }
    case VT_R8: std::memcpy(at, &value, sizeof value); break;
    default: break;
    }
}

// Fills GridColumns from the assembly, with no Python object: it runs without the GIL.
class NumpySink final : public kivclient::GridSink {
public:
    NumpySink(const std::vector<NumpyColumn>& stored, const std::vector<std::string>& dtypes, std::vector<GridColumn>& out)
        : m_stored(stored), m_dtypes(dtypes), m_out(out)
    {
    }

    void PutNumbers(size_t item, std::vector<double> values, std::vector<uint8_t> missing, bool hasMask) override
    {
        const NumpyColumn& from = m_stored[item];
        GridColumn& column = m_out[item];
        column.storage = kivpy::ColumnStorage::Allocate(values.size() * from.cell);
        for (size_t row = 0; row < values.size(); ++row) Store(from.vt, values[row], column.storage->Data() + row * from.cell);
        column.dtype = m_dtypes[item];
        column.mask = std::move(missing);
        column.hasMask = hasMask;
    }

    void PutTexts(size_t item, const std::vector<int64_t>& sources, const kivclient::LostText* lostText,
                  std::vector<uint8_t> missing, bool hasMask) override
    {
        const NumpyColumn& from = m_stored[item];
        GridColumn& column = m_out[item];
        column.mask = std::move(missing);
        column.hasMask = hasMask;
        if (from.vt != VT_BSTR) {
            // A column without a type has no rows to show: it stays as it came.
            column.dtype = m_dtypes[item];
            column.storage = kivpy::ColumnStorage::Allocate(sources.size() * from.cell);
            std::memset(column.storage->Data(), 0, sources.size() * from.cell);
            return;
        }
        const size_t unit = from.bytes ? 1 : 4;
        size_t width = from.cell / unit;
        // The lost rows' texts are made twice, for the width and for the cells, rather than
        // held all at once.
        if (lostText != nullptr) {
            for (size_t row = 0; row < sources.size(); ++row) {
                if (sources[row] < 0) width = std::max(width, (*lostText)(row).size());
            }
        }
        width = std::max<size_t>(width, 1);
        const size_t cell = width * unit;
        column.storage = kivpy::ColumnStorage::Allocate(sources.size() * cell);
        unsigned char* data = column.storage->Data();
        std::memset(data, 0, sources.size() * cell);
        for (size_t row = 0; row < sources.size(); ++row) {
            unsigned char* at = data + row * cell;
            if (sources[row] >= 0) {
                std::memcpy(at, from.data + static_cast<size_t>(sources[row]) * from.cell, from.cell);
            } else if (lostText != nullptr) {
                // The texts a rule makes are ASCII: one byte, or one code point, per unit.
                const std::u16string text = (*lostText)(row);
                for (size_t i = 0; i < text.size(); ++i) {
                    if (from.bytes) {
                        at[i] = static_cast<unsigned char>(text[i]);
                    } else {
                        const auto point = static_cast<char32_t>(text[i]);
                        std::memcpy(at + i * 4, &point, 4);
                    }
                }
            }
        }
        column.dtype = (from.bytes ? "S" : "<U") + std::to_string(width);
    }

private:
    const std::vector<NumpyColumn>& m_stored;
    const std::vector<std::string>& m_dtypes;
    std::vector<GridColumn>& m_out;
};

// An array that owns storage holding rows elements of dtype.
py::array Adopt(std::unique_ptr<kivpy::ColumnStorage> storage, const py::dtype& dtype, size_t rows)
{
    unsigned char* data = storage->Data();
    py::capsule owner(storage.get(), [](void* p) { delete static_cast<kivpy::ColumnStorage*>(p); });
    storage.release();
    return py::array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)}, data, owner);
}

template <typename T>
py::array AdoptVector(std::vector<T> values, const py::dtype& dtype)
{
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(owned->size())}, owned->data(), owner);
}

// The record number of the first row of a read of records numbered by their place (Vistrel):
// the first that the window holds.
std::optional<int64_t> FirstRecordOf(kivclient::Recording& recording, const kivclient::Window& window)
{
    if (recording.CarriesField()) return std::nullopt;
    try {
        return std::max<int64_t>(1, kivclient::WindowRule(window, recording.Path()).Range(recording.Rate()).first);
    } catch (const kivclient::Failure&) {
        return std::nullopt;  // no rate: the errors name no record
    }
}

py::tuple PlaceOnGrid(kivpy::Session& session, const py::list& arrays, std::optional<LONG> segment,
                      std::optional<LONG> startMs, std::optional<LONG> endMs, bool lostRows, bool invalidMissing,
                      bool times, bool keep)
{
    std::vector<py::array> kept;  // held for the read of their cells without the GIL
    std::vector<NumpyColumn> columns;
    std::vector<std::string> dtypes;
    size_t rows = 0;
    for (size_t i = 0; i < arrays.size(); ++i) {
        py::array array = py::array::ensure(arrays[i], py::array::c_style);
        if (!array || array.ndim() != 1) throw py::value_error("one column of one dimension per item");
        if (i == 0) rows = static_cast<size_t>(array.size());
        if (static_cast<size_t>(array.size()) != rows) throw py::value_error("the columns differ in length");
        NumpyColumn column;
        column.vt = TypeOf(array);
        column.data = static_cast<const unsigned char*>(array.data());
        column.cell = static_cast<size_t>(array.itemsize());
        column.bytes = array.dtype().kind() == 'S';
        columns.push_back(column);
        dtypes.push_back(py::str(array.dtype().attr("str")));
        kept.push_back(std::move(array));
    }
    std::vector<GridColumn> out(columns.size());
    kivclient::GridColumns placed;
    {
        py::gil_scoped_release nogil;
        auto lock = kivpy::LockLibrary();
        session.StartRead();
        kivclient::Recording& recording = session.Recording();
        if (columns.size() != recording.Items().size()) throw std::invalid_argument("one column per item");
        NumpySink sink(columns, dtypes, out);
        kivclient::GridOptions options;
        options.lostRows = lostRows;
        options.invalidMissing = invalidMissing;
        options.times = times;
        options.keep = keep;
        const NumpyView view(columns, rows, FirstRecordOf(recording, kivclient::Window{segment, startMs, endMs}));
        placed = kivclient::AssembleGrid(recording, view, options, sink);
    }
    py::list values;
    py::list masks;
    for (GridColumn& column : out) {
        values.append(Adopt(std::move(column.storage), py::dtype(column.dtype), placed.rows));
        masks.append(column.hasMask ? AdoptVector(std::move(column.mask), py::dtype::of<bool>()) : py::object(py::none()));
    }
    const py::object rowTimes =
        lostRows || times ? py::object(AdoptVector(std::move(placed.times), py::dtype::of<double>())) : py::object(py::none());
    const py::object failure = placed.failure ? kivpy::ErrorOf(*placed.failure) : py::object(py::none());
    return py::make_tuple(values, masks, rowTimes, failure);
}

}  // namespace

void BindGrid(py::module_& m)
{
    m.def("place_on_grid", &PlaceOnGrid, py::arg("session"), py::arg("columns"), py::arg("segment"),
          py::arg("start_ms"), py::arg("end_ms"), py::arg("lost_rows"), py::arg("invalid_missing"), py::arg("times"),
          py::arg("keep") = false,
          "The columns of a read of a window (one array per item, as the bulk read gives them) on the rate grid and "
          "with the "
          "values not obtained marked: (columns, masks, times, failure), masks None for a column that cannot miss a "
          "value, times None unless lost_rows or times; with keep, lost rows that cannot be given end the read and "
          "failure is the kivfile.DamagedFileError that says so (else None).");
}
