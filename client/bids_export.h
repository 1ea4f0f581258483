// A recording written as BIDS eye-tracking data: per segment (run-<segment> when the file has
// several) and per recorded eye (recording-eye1 the left eye, recording-eye2 the right), a
// headerless _physio.tsv.gz on the rate grid with its JSON sidecar and the events of the same
// segment as _physioevents.tsv.gz with its sidecar; per segment the task's _events.tsv with a
// sidecar that holds the stimulus presentation given; a dataset_description.json where the
// folder has none and the _physioevents files in the dataset's .bidsignore.
//
// The physio columns begin with timestamp (the recording time, seconds on the recording's
// clock), x_coordinate, y_coordinate and pupil_size of the eye (n/a in every row where the file
// has no such item), then the eye's other numeric items and the numeric items of no eye, under
// their names without the eye's prefix; booleans as 1 and 0, a lost field's values as n/a.
//
// Every file is written through the client layer's output writer, below the dataset's folder
// without following a link, and put in place only once all are complete.
//
// kivfile bids and the Python package's File.to_bids write through this one function.
#pragma once
#include <KIVFileLib2.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_file.h"
#include "recording.h"

namespace kivclient {

struct BidsOptions {
    std::string outDir;  // UTF-8
    std::string subject;
    std::string task;
    std::optional<std::string> session;
    std::optional<LONG> segment;   // none: every segment that holds records
    // beh: eye tracking on its own; eeg, ieeg, nirs: beside the neural data it was recorded with.
    std::string datatype = "beh";
    std::optional<std::string> eye;  // "left" or "right": which eye a monocular file recorded, or
                                     // the one eye to write of a binocular file
    bool overwrite = false;          // replace files the dataset already has
    // The screen the stimuli were shown on, for the task events' StimulusPresentation.
    std::optional<std::array<double, 2>> screenSize;     // width and height, metres
    std::optional<std::array<double, 2>> screenResolution;  // width and height, pixels
    std::optional<double> screenDistance;                // eye to screen, metres
    std::optional<std::string> screenOrigin;             // "top-left", "center", ... (vertical-horizontal)
};

// The datatype folders the export writes into.
extern const std::vector<std::string> kBidsDatatypes;

struct BidsWritten {
    std::vector<std::string> files;  // every file written or changed, UTF-8 paths
};

// Throws Failure (Usage for a label that is not letters and digits, a segment the file lacks, a
// monocular file that names no eye without an eye given, a screen value out of range; the read's
// failures as they come) and OutputError (Usage for an output that is the input or an empty or
// NUL-holding name; Exists for a file the dataset has, without overwrite).
BidsWritten WriteBids(Recording& recording, const BidsOptions& options);

// The SampleCoordinateSystem written for a file with these items (see README).
std::string SampleCoordinateSystemOf(const std::vector<std::u16string>& items);

}  // namespace kivclient
