// The bulk read of a window into typed numpy columns, one array per item.
#pragma once
#include <pybind11/numpy.h>

#include <memory>

#include "column_builder.h"
#include "kiv_session.h"

namespace kivpy {

// The numpy type of a VARIANT type's column ("O" for none).
pybind11::dtype DtypeOf(VARTYPE vt);

// Reads the window into typed columns: one array per item, in item order. The GIL is released
// for the read and taken back between its pieces, long enough to see a Ctrl-C.
// With keep, a failed read keeps the records read before it, and the failure comes back as the
// second element of the result (else None); a usage failure is never kept.
pybind11::tuple ToNumpy(const std::shared_ptr<Session>& session, const Window& window, unsigned threads, TextForm form,
                        bool keep);

}  // namespace kivpy
