// The client layer's grid assembly bound into the extension module: place_on_grid.
#pragma once
#include <pybind11/pybind11.h>

void BindGrid(pybind11::module_& m);
