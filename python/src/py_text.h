// Texts between the library's UTF-16 and Python's str.
#pragma once
#include <KIVFileLib2.h>
#include <pybind11/pybind11.h>

#include <string>

namespace kivpy {

// A UTF-16 text as str; a lone surrogate is kept ("surrogatepass").
pybind11::str PyText(const std::u16string& text);
// A BSTR as str, "" for a null one.
pybind11::object PyText(BSTR text);
// A str as UTF-16.
std::u16string WideOf(const pybind11::str& text);

}  // namespace kivpy
