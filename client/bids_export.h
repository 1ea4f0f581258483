// A recording written as BIDS eye-tracking data: per segment (run-<segment> when the file has
// several) and per recorded eye (recording-eye1 the left eye, recording-eye2 the right), a
// headerless _physio.tsv.gz on the rate grid with its JSON sidecar, the events of the same
// segment as _physioevents.tsv.gz with its sidecar, a dataset_description.json where the folder
// has none and the _physioevents files in the dataset's .bidsignore.
//
// The physio columns begin with timestamp (the recording time, seconds on the recording's
// clock), x_coordinate, y_coordinate and pupil_size of the eye (n/a in every row where the file
// has no such item), then the eye's other numeric items and the numeric items of no eye, under
// their names without the eye's prefix; booleans as 1 and 0, a lost field's values as n/a.
//
// kivfile bids and the Python package's File.to_bids write through this one function.
#pragma once
#include <KIVFileLib2.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording.h"

namespace kivclient {

struct BidsOptions {
    std::string outDir;  // UTF-8
    std::string subject;
    std::string task;
    std::optional<std::string> session;
    std::optional<LONG> segment;   // none: every segment that holds records
    std::string datatype = "beh";  // the only one: eye tracking without the neural data it goes with
    std::optional<std::string> eye;  // "left" or "right": which eye a monocular file recorded, or
                                     // the one eye to write of a binocular file
};

// A file that cannot be written: names it and says why.
class BidsOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BidsWritten {
    std::vector<std::string> files;  // every file written or changed, UTF-8 paths
};

// Throws Failure (Usage for a label that is not letters and digits, a segment the file lacks, a
// monocular file that names no eye without an eye given; the read's failures as they come) and
// BidsOutputError.
BidsWritten WriteBids(Recording& recording, const BidsOptions& options);

// The SampleCoordinateSystem written for a file with these items (see README).
std::string SampleCoordinateSystemOf(const std::vector<std::u16string>& items);

}  // namespace kivclient
