// The rate in use, the events and the recognition cover of the client layer, bound into the extension module.
#pragma once
#include <pybind11/pybind11.h>

void BindAnalysis(pybind11::module_& m);
