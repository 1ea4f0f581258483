// The extension module kivfile._kivfile: the file object of the package, its record iterator,
// the bulk reader that fills typed numpy columns and the analysis calls of the client layer,
// each bound in a file of its own. The pure-Python part (kivfile/__init__.py) adds open(), the
// pandas view and the documentation.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_bindings.h"
#include "bids_bindings.h"
#include "column_keys.h"
#include "grid_bindings.h"
#include "module_version.h"
#include "py_errors.h"
#include "reader_bindings.h"
#include "record_iterator.h"
#include "version_resource.h"

namespace py = pybind11;

PYBIND11_MODULE(_kivfile, m)
{
    m.doc() = "Reads eye-tracker recordings through the KIVFileLib2 interface IKIVFile.";
    kivpy::BindErrors(m);
    kivpy::BindRecordIterator(m);
    BindReader(m);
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
        "column_keys", [](const std::vector<std::u16string>& names) { return kivclient::ColumnKeys(names); },
        py::arg("names"), "The names made unique as column keys: a repeated name gets \".1\", \".2\", ...");
}
