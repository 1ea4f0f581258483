// The columns of a read put on the rate grid and the values the tracker did not obtain marked:
// the one place that decides, for every client, which rule fills which column of a lost row,
// which rows of a column miss their value and what each row's recording time is. A client hands
// in its stored columns through a view (StoredColumns) and takes the grid columns into storage
// of its own (GridSink): the MATLAB function and the BIDS export through ReadColumns, the Python
// package straight from its numpy columns.
#pragma once
#include <KIVFileLib2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client_failure.h"
#include "rate_grid.h"
#include "recording.h"

namespace kivclient {

// The records of one read, one column per item of the recording, as a client stores them.
class StoredColumns {
public:
    virtual ~StoredColumns() = default;
    virtual size_t Rows() const = 0;
    // The type of an item's values, VT_EMPTY where no record gave the item one.
    virtual VARTYPE Type(size_t item) const = 0;
    // A numeric or boolean item's value (exact in a double for every type a column holds; a
    // boolean is 1 or 0). Not called for VT_BSTR or VT_EMPTY items.
    virtual double Number(size_t item, size_t row) const = 0;
    // The number of the row's record in its segment where the client knows it (the video field
    // number, the line of a Vistrel file), for the errors that name it.
    virtual std::optional<int64_t> Record(size_t row) const = 0;
};

// The text of a lost grid row of one text item (its row on the grid).
using LostText = std::function<std::u16string(size_t row)>;

// Where the grid columns go. Every Put is called once per item, in item order, with rows
// values; missing marks the rows without a value (a lost row, or a value not obtained).
class GridSink {
public:
    virtual ~GridSink() = default;
    // A numeric or boolean item: every value is representable in the item's type, NaN only in
    // a float item. hasMask: whether the item can miss a value in this read, which a client
    // that marks missing values apart (a masked array) shows by its type, so it depends on the
    // options and the item, never on the values.
    virtual void PutNumbers(size_t item, std::vector<double> values, std::vector<uint8_t> missing, bool hasMask) = 0;
    // A text item: per grid row the stored row it shows, or -1 for a lost row; where the rule
    // fills the lost rows, lostText is set and gives the text of a lost grid row, made when
    // asked so that a long loss holds no texts meanwhile (the texts a rule makes are ASCII);
    // else the lost rows miss their text.
    virtual void PutTexts(size_t item, const std::vector<int64_t>& sources, const LostText* lostText,
                          std::vector<uint8_t> missing, bool hasMask) = 0;
};

struct GridOptions {
    bool lostRows = false;        // lost="nan": a row for every lost field
    bool invalidMissing = false;  // invalid="nan": an eye's gaze and pupil values where its pupil recognition is false
    bool times = false;           // give every row's recording time (always given with lostRows)
    bool keep = false;            // errors="keep": lost rows that cannot be given end the read, kept as its failure
};

struct GridColumns {
    size_t rows = 0;
    std::vector<double> times;   // the recording time of each row, when asked for
    std::vector<uint8_t> lost;   // 1 for a row of a lost field
    std::vector<LostInterval> lostIntervals;
    std::optional<Failure> failure;  // with keep: the lost rows refused, the stored rows before them given
};

// Puts the stored columns of a read of recording on the grid (lostRows) and marks the values
// not obtained (invalidMissing), handing every column to sink. Throws Failure: Damaged where the
// lost rows are too many to give (more than RateGrid::kMaxLostFields) or where a lost row's
// number cannot be held in its item's type (a frame number that jumps far), naming the segment
// and the record before the loss (with keep: the grid of the rows up to that record, and the
// failure); whatever the time base throws.
GridColumns AssembleGrid(Recording& recording, const StoredColumns& stored, const GridOptions& options, GridSink& sink);

}  // namespace kivclient
