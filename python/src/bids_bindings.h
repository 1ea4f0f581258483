// The BIDS export of the client layer for the Python package (File.to_bids).
#pragma once
#include <pybind11/pybind11.h>

void BindBids(pybind11::module_& m);
