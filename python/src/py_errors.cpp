/*
 * Turns a failure of the client layer into a Python exception. The package hands its classes to
 * set_error_types, which stores them in one process-wide holder; ErrorOf picks a class by the
 * failure's kind and builds the instance, RaiseFailure makes that the pending error, and the
 * registered translator does so for a Failure that leaves a bound call. A non-usage failure gets
 * its package class only after set_error_types has run.
 */
#include "py_errors.h"

#include <optional>

#include "py_text.h"

namespace py = pybind11;

namespace kivpy {
namespace {

// The package's error classes (kivfile.Error and its subclasses), handed over by the package
// at import: kivfile/__init__.py defines them.
struct ErrorTypes {
    py::object error, missing, directory, permission, damaged;
};
// Null until set_error_types runs. As a plain pointer it has no destructor that would release
// Python references at process exit, when the interpreter may already be gone.
ErrorTypes* g_errorTypes = nullptr;

py::object OptionalInt(const std::optional<int64_t>& value)
{
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

}  // namespace

py::object ErrorOf(const kivclient::Failure& failure)
{
    const kivclient::FailureContext& context = failure.Context();
    // Tested before the holder, so a usage failure is a ValueError even while no classes are set.
    if (failure.Kind() == kivclient::FailureKind::Usage) {
        return py::reinterpret_borrow<py::object>(PyExc_ValueError)(PyText(failure.Message()));
    }
    // Without the classes only the message survives: this exception carries none of the attributes
    // set below.
    if (g_errorTypes == nullptr) return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(PyText(failure.Message()));
    // The base class stands for the kinds that have no case in the switch.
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
    // Through uint32_t first, so that the negative HRESULT is not sign-extended: E_UNEXPECTED
    // (0x8000FFFF) reads 2147549183 in Python.
    error.attr("hresult") = static_cast<unsigned long>(static_cast<uint32_t>(context.hresult));
    error.attr("reason") = PyText(context.reason);
    return error;
}

void RaiseFailure(const kivclient::Failure& failure)
{
    py::object error = ErrorOf(failure);
    // PyErr_SetObject takes its own references, so the local object may go at return.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}


void BindErrors(py::module_& m)
{
    m.def(
        "set_error_types",
        [](py::object error, py::object missing, py::object directory, py::object permission, py::object damaged) {
            // Kept for the life of the process, as the module is.
            if (g_errorTypes == nullptr) g_errorTypes = new ErrorTypes();
            *g_errorTypes = ErrorTypes{error, missing, directory, permission, damaged};
        },
        "Names the package's error classes: Error and its subclasses for a missing file, a folder, "
        "a file that may not be read and a damaged file.");
    // An exception of another type leaves the lambda again, and pybind11 then offers it to the
    // next translator.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const kivclient::Failure& f) {
            RaiseFailure(f);
        }
    });
}

}  // namespace kivpy
