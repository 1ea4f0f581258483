/*
 * Binds two writers to Python: one exports a session through the client layer, the other writes a
 * block of bytes to a path. Both copy their Python arguments into C++ values first, do the file
 * work without the GIL, and take it back before a failure is turned into a Python exception.
 * RaiseOutputError is the shared end of both failure paths and needs the GIL.
 */
#include "bids_bindings.h"

#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>

#include "bids_export.h"
#include "kiv_session.h"
#include "output_file.h"

namespace py = pybind11;

namespace {

// An output that cannot be made, as the Python exception a caller catches: a usage error as
// ValueError, an existing file as FileExistsError, the system's refusal as the OSError of its
// errno (PermissionError for a folder that may not be written), anything else as OSError.
[[noreturn]] void RaiseOutputError(const kivclient::OutputError& error, const char* hint)
{
    using Kind = kivclient::OutputError::Kind;
    if (error.kind() == Kind::Usage) {
        PyErr_SetString(PyExc_ValueError, error.what());
    } else if (error.kind() == Kind::Exists) {
        // The hint is added for this kind only, so callers can pass it whatever the failure was.
        PyErr_SetString(PyExc_FileExistsError, (std::string(error.what()) + hint).c_str());
    } else if (error.error() != 0) {
        // OSError(errno, text) becomes the subclass of that errno.
        py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(error.error(), std::string(error.what()));
        // The error is set under the type of the object just made, not under OSError itself. With
        // errno EACCES the call above yields a PermissionError, and an except clause for that
        // class then matches.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    } else {
        PyErr_SetString(PyExc_OSError, error.what());
    }
    // Picks up the Python error set above and carries it through the C++ frames to pybind11, which
    // raises it in the caller.
    throw py::error_already_set();
}

}  // namespace

void BindBids(py::module_& m)
{
    m.def(
        "write_bids",
        [](kivpy::Session& session, const std::string& out, const std::string& subject, const std::string& task,
           std::optional<std::string> sessionLabel, std::optional<LONG> segment, const std::string& datatype,
           std::optional<std::string> eye, bool overwrite, std::optional<std::array<double, 2>> screenSize,
           std::optional<std::array<double, 2>> screenResolution, std::optional<double> screenDistance,
           std::optional<std::string> screenOrigin) {
            kivclient::BidsOptions options;
            options.outDir = out;
            options.subject = subject;
            options.task = task;
            options.session = std::move(sessionLabel);
            options.segment = segment;
            options.datatype = datatype;
            options.eye = std::move(eye);
            options.overwrite = overwrite;
            options.screenSize = screenSize;
            options.screenResolution = screenResolution;
            options.screenDistance = screenDistance;
            options.screenOrigin = std::move(screenOrigin);
            // Declared outside the try block because the file list is returned after the lock is
            // gone and the GIL is back.
            kivclient::BidsWritten written;
            try {
                // Inside the try block on purpose: unwinding destroys the lock and then this
                // guard, so the GIL is held again when the handler calls into Python.
                py::gil_scoped_release nogil;
                auto lock = kivpy::LockLibrary();
                session.StartRead();
                written = kivclient::WriteBids(session.Recording(), options);
            } catch (const kivclient::OutputError& error) {
                RaiseOutputError(error, " (overwrite=True replaces it); nothing was written");
            }
            return written.files;
        },
        py::arg("session"), py::arg("out"), py::arg("subject"), py::arg("task"), py::arg("session_label") = py::none(),
        py::arg("segment") = py::none(), py::arg("datatype") = "beh", py::arg("eye") = py::none(),
        py::arg("overwrite") = false, py::arg("screen_size") = py::none(), py::arg("screen_resolution") = py::none(),
        py::arg("screen_distance") = py::none(), py::arg("screen_origin") = py::none(),
        "Writes the file as BIDS eye-tracking data (client/bids_export); gives the files written");
    m.def(
        "write_output_file",
        [](const std::string& path, const py::bytes& data, const std::vector<std::string>& inputs) {
            // Copied while the GIL is held, since the bytes object must not be touched during the
            // write. The copy goes by length, so zero bytes within the data survive.
            const std::string text = data;
            kivclient::InputFiles files;
            for (const std::string& input : inputs) files.Add(input);
            kivclient::OutputFileOptions options;
            // Only a pointer is stored, so files has to outlive the write below.
            options.inputs = &files;
            try {
                py::gil_scoped_release nogil;
                kivclient::WriteWholeFile(path, text, options);
            } catch (const kivclient::OutputError& error) {
                RaiseOutputError(error, "");
            }
        },
        py::arg("path"), py::arg("data"), py::arg("inputs") = std::vector<std::string>(),
        "Writes data as the whole file path through the client layer's output writer (a temporary name, "
        "no link followed, never one of inputs, renamed into place when complete)");
}
