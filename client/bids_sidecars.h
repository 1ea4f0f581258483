// The JSON files of a BIDS eye-tracking export: the physio sidecar of one eye, the sidecar of
// the physio events, the task events' sidecar with the stimulus presentation, and the dataset
// description. What each field holds and why is in README's BIDS section.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bids_export.h"

namespace kivclient {

using BidsJson = nlohmann::ordered_json;

constexpr const char* kBidsVersion = "1.11.0";

// What the header and the items say about the recording, for every sidecar of the export.
struct RecordingFacts {
    std::string distanceUnits;  // the header's, trimmed ("" where none)
    std::string angleUnits;
    std::string model;         // the header's system type
    std::string manufacturer;  // the format's tracker: "Zaltor", "Mirvex" or "Vistrel"
    std::string coordinates;   // SampleCoordinateSystem
    bool cornealReflection = false;  // the tracker recognises a corneal reflection as well as the pupil
};

RecordingFacts FactsOf(const std::vector<std::u16string>& items, const std::string& distanceUnits,
                       const std::string& angleUnits, const std::string& model);

// One physio column: its name and the item it comes from (-1: the recording time; -2: no
// item, all n/a).
struct PhysioColumn {
    std::string name;
    int item;
};

// The sidecar of one eye's physio file.
struct PhysioSidecarInput {
    double rate = 0;
    double startTime = 0;
    std::string eye;  // "left" or "right"
    const std::vector<PhysioColumn>* columns = nullptr;
    const std::vector<std::u16string>* items = nullptr;
};
BidsJson PhysioSidecar(const PhysioSidecarInput& input, const RecordingFacts& facts, const BidsOptions& options);

// The sidecar of every physio events file (the same for each).
BidsJson PhysioEventsSidecar();

// The columns of the task events file, and its sidecar with the stimulus presentation given.
extern const std::vector<std::string> kTaskEventColumns;
BidsJson TaskEventsSidecar(const BidsOptions& options);

BidsJson DatasetDescription(const std::string& task);

}  // namespace kivclient
