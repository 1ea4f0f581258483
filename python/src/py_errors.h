// The package's exceptions of the client layer's failures: kivfile.Error and its subclasses,
// which kivfile/__init__.py defines and names at import.
#pragma once
#include <pybind11/pybind11.h>

#include "client_failure.h"

namespace kivpy {

// The Python exception of a failure, not raised: kivfile.Error (or the subclass of its kind)
// with the failure's context as attributes; ValueError for a usage failure.
pybind11::object ErrorOf(const kivclient::Failure& failure);
// Sets the failure's exception as Python's error indicator.
void RaiseFailure(const kivclient::Failure& failure);
// Binds set_error_types and turns every Failure that reaches Python into its exception.
void BindErrors(pybind11::module_& m);

}  // namespace kivpy
