/*
 * Gives Python one function that gathers its arguments into an options struct, has the client
 * layer write the recording as BIDS data and returns the files written. The writing runs without
 * the GIL and under the library lock, after the session has started a read.
 */
#include "bids_bindings.h"

#include <pybind11/stl.h>

#include "bids_export.h"
#include "kiv_session.h"

namespace py = pybind11;

void BindBids(py::module_& m)
{
    m.def(
        "write_bids",
        [](kivpy::Session& session, const std::string& out, const std::string& subject, const std::string& task,
           std::optional<std::string> sessionLabel, std::optional<LONG> segment, const std::string& datatype,
           std::optional<std::string> eye) {
            kivclient::BidsOptions options;
            options.outDir = out;
            options.subject = subject;
            options.task = task;
            options.session = std::move(sessionLabel);
            options.segment = segment;
            options.datatype = datatype;
            options.eye = std::move(eye);
            kivclient::BidsWritten written;
            try {
                py::gil_scoped_release nogil;
                auto lock = kivpy::LockLibrary();
                session.StartRead();
                written = kivclient::WriteBids(session.Recording(), options);
            } catch (const kivclient::BidsOutputError& error) {
                // Unwinding has already taken the GIL back here, which setting a Python error
                // needs. The error must be set before the throw, because error_already_set picks
                // up the pending one.
                PyErr_SetString(PyExc_OSError, error.what());
                throw py::error_already_set();
            }
            return written.files;
        },
        py::arg("session"), py::arg("out"), py::arg("subject"), py::arg("task"), py::arg("session_label") = py::none(),
        py::arg("segment") = py::none(), py::arg("datatype") = "beh", py::arg("eye") = py::none(),
        "Writes the file as BIDS eye-tracking data (client/bids_export); gives the files written");
}
