// The record iterator of the package: one tuple of Python values per record of a window, read
// through the client layer's record walk.
#pragma once
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>

#include "kiv_session.h"

namespace kivpy {

Window WindowOf(std::optional<LONG> segment, std::optional<LONG> startMs, std::optional<LONG> endMs);
// A new iterator over the records of a window (BindRecordIterator registers its type).
pybind11::object RecordsOf(std::shared_ptr<Session> session, const Window& window);
void BindRecordIterator(pybind11::module_& m);

}  // namespace kivpy
