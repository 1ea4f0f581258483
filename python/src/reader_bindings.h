// The file object of the package (kivfile._kivfile.Reader) and open_reader, which makes one.
#pragma once
#include <pybind11/pybind11.h>

void BindReader(pybind11::module_& m);
