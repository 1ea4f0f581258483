// A window of a recording read into one column per item, in the type the records hold each
// item, with every row's recording time; on the rate grid (one row per video field, the lost
// ones too) and with the values the tracker did not obtain marked, when asked. The MATLAB/Octave
// function and the BIDS export read through it; the columns go on the grid through the one
// assembly every front end shares (grid_columns.h).
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_failure.h"
#include "rate_grid.h"
#include "record_window.h"
#include "recording.h"

namespace kivclient {

// One item's values, a row each: numbers for the numeric and boolean types (each fits a double
// exactly; a boolean is 1 or 0) or texts for VT_BSTR. missing marks the rows without a value:
// lost fields, and with invalid the samples whose pupil was not recognised. A float item holds
// NaN there; another holds what the rate grid fills in (segment and field numbers) or 0.
struct ItemColumn {
    VARTYPE vt = VT_EMPTY;  // VT_EMPTY: no record gave a value of a type the layer knows
    std::vector<double> numbers;
    std::vector<std::u16string> texts;
    std::vector<uint8_t> missing;
    bool IsFloat() const { return vt == VT_R4 || vt == VT_R8; }
};

struct ColumnReadOptions {
    bool lostRows = false;        // lost="nan": a row for every lost field
    bool invalidMissing = false;  // invalid="nan": an eye's gaze and pupil values where its pupil recognition is false
    bool keep = false;            // errors="keep": the rows before a failure, and the failure
};

struct ColumnsRead {
    std::vector<ItemColumn> columns;  // one per item
    size_t rows = 0;
    std::vector<double> times;   // the recording time of each row
    std::vector<uint8_t> lost;   // 1 for a row of a lost field
    std::vector<LostInterval> lostIntervals;
    double rate = 0;             // the record rate in use
    std::optional<Failure> failure;  // with keep: what ended the read
};

// Throws Failure: always for bad usage; for a failed read unless keep is set; as Library for a
// record whose item holds another type than the records before it, or one the layer does not know.
ColumnsRead ReadColumns(Recording& recording, const Window& window, const ColumnReadOptions& options);

// "I4", "R8", "BSTR", ...
const char* VariantTypeName(VARTYPE vt);

}  // namespace kivclient
