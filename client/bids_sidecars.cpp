/*
 * Builds the JSON sidecars and the dataset description as objects in memory; the caller turns them
 * into text and stages them. FactsOf derives from item names and header texts what holds for the
 * whole recording, and PhysioSidecar combines those facts with the column plan of one eye and the
 * options. The event sidecars describe tables that are written elsewhere, so their column names
 * must stay in step with the code that writes the rows.
 */
#include "bids_sidecars.h"

#include "client_failure.h"

#ifndef KIV_LIBRARY_VERSION
#error "KIV_LIBRARY_VERSION names the version the export writes into GeneratedBy"
#endif

namespace kivclient {
namespace {

// compare cuts the count to the text's length, so a shorter text such as "MH" against "MHT-"
// simply compares unequal.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Units written where the header gives none: the tracker's own scale, which the file does not name.
constexpr const char* kUnitsAsRecorded = "a.u.";

// Description and units of a physio column, from its name and the header's units.
BidsJson ColumnInfo(const PhysioColumn& column, const std::string& itemName, const RecordingFacts& facts,
                    const std::string& eye)
{
    // The tests below run from top to bottom and the first match wins, so a name holding both
    // recogn and XDAT is described as a recognition flag. They look at the column's name, which
    // may have lost its eye prefix, while the description quotes the item's full name.
    const std::string& name = column.name;
    // A fixed column the file has no item for carries -2 and gets the second text. The timestamp's
    // -1 would select it too, but that branch does not use it.
    const std::string item = column.item >= 0 ? " (item " + itemName + ")" : " (not recorded: n/a)";
    const std::string distance = facts.distanceUnits.empty() ? kUnitsAsRecorded : facts.distanceUnits;
    std::string description;
    std::string unit;
    if (name == "timestamp") {
        description = "Recording time of the sample: seconds on the recording's own clock";
        unit = "s";
    } else if (name == "x_coordinate" || name == "y_coordinate") {
        description = std::string(name == "x_coordinate" ? "Horizontal" : "Vertical") + " gaze coordinate of the " +
                      eye + " eye" + item;
        unit = distance;
    } else if (name == "pupil_size") {
        // No format states the scale of its pupil diameter.
        description = "Pupil diameter of the " + eye + " eye, in the tracker's own units" + item;
        unit = kUnitsAsRecorded;
    } else if (Contains(name, "recogn")) {
        description = "1 where the tracker recognised the " +
                      std::string(Contains(name, "CR") ? "corneal reflection" : "pupil") + ", 0 where it did not" + item;
        unit = "n/a";
    } else if (name == "total_secs" || name == "time_secs") {
        description = "Time of the sample as the file gives it" + item;
        unit = "s";
    } else if (name == "segment") {
        description = "Segment of the recording (item segment)";
        unit = "n/a";
    } else if (name == "video_field_#" || name == "frame" || name == "sample") {
        description = "Number of the video field, frame or sample" + item;
        unit = "n/a";
    } else if (Contains(name, "XDAT")) {
        description = "External data value" + item;
        unit = "n/a";
    } else if (name == "mark_value") {
        description = "Mark value (item mark_value)";
        unit = "n/a";
    } else if (name == "overtime_count") {
        description = "Video fields lost right before the sample (item overtime_count)";
        unit = "n/a";
    } else if (name == "Azimuth" || name == "Elev" || name == "Roll") {
        description = "Head orientation: " + name + item;
        unit = facts.angleUnits.empty() ? kUnitsAsRecorded : facts.angleUnits;
    } else if (StartsWith(name, "MHT-") || name == "head_distance") {
        description = "Head position: " + name + item;
        unit = distance;
    } else {
        // An item that none of the tests knows still gets an entry, so a column is never left
        // without a description and a unit.
        description = "The recording's item " + itemName;
        unit = kUnitsAsRecorded;
    }
    return BidsJson{{"Description", description}, {"Units", unit}};
}

}  // namespace

// The whole list is scanned before a choice is made, so the order of the items does not matter.
// Items of both kinds give gaze-in-world, and a list with neither, even an empty one, gives
// gaze-on-screen.
std::string SampleCoordinateSystemOf(const std::vector<std::u16string>& items)
{
    bool eyeHead = false, scene = false;
    for (const std::u16string& item : items) {
        const std::string name = Utf8(item);
        eyeHead = eyeHead || Contains(name, "EH_") || Contains(name, "MHT-");
        scene = scene || name == "frame" || name == "time_stamp";
    }
    // Eye and head integrated with the head tracker: gaze in the room. A head-mounted scene
    // camera moves with the head, so a position in its image is a direction of gaze in the
    // head's frame: eye-in-head. Otherwise gaze on the calibrated scene plane in front of the
    // subject: gaze-on-screen.
    if (eyeHead) return "gaze-in-world";
    if (scene) return "eye-in-head";
    return "gaze-on-screen";
}

// Starts from a default manufacturer and lets telltale item names change it. The assignments are
// made in file order, so with items of two makers the later one decides. The corneal reflection
// flag, in contrast, stays true once an item has set it.
RecordingFacts FactsOf(const std::vector<std::u16string>& items, const std::string& distanceUnits,
                       const std::string& angleUnits, const std::string& model)
{
    RecordingFacts facts{distanceUnits, angleUnits, model, "Zaltor", SampleCoordinateSystemOf(items), false};
    for (const std::u16string& item : items) {
        const std::string name = Utf8(item);
        // The items each reader names: Mirvex status flags, Vistrel frame numbers.
        if (Contains(name, "hdtrk_enabled")) facts.manufacturer = "Mirvex";
        if (name == "frame" || name == "time_stamp") facts.manufacturer = "Vistrel";
        facts.cornealReflection = facts.cornealReflection || Contains(name, "CR_recogn");
    }
    return facts;
}

// Describes one physio file. The Columns list and the entries per column come from the same vector
// as the table's cells, so they fit a file that has no header. A screen origin given in the
// options takes precedence over the one derived from the manufacturer.
BidsJson PhysioSidecar(const PhysioSidecarInput& input, const RecordingFacts& facts, const BidsOptions& options)
{
    BidsJson sidecar;
    sidecar["SamplingFrequency"] = input.rate;
    sidecar["StartTime"] = input.startTime;
    BidsJson columns = BidsJson::array();
    for (const PhysioColumn& column : *input.columns) columns.push_back(column.name);
    sidecar["Columns"] = columns;
    sidecar["PhysioType"] = "eyetrack";
    sidecar["RecordedEye"] = input.eye;
    sidecar["SampleCoordinateSystem"] = facts.coordinates;
    // Where the coordinates' zero lies: as given for the screen; a scene camera's image
    // counts from its top left corner; the calibrated plane's zero is the tracker's.
    sidecar["EnvironmentCoordinates"] = options.screenOrigin        ? *options.screenOrigin
                                        : facts.manufacturer == "Vistrel" ? "top-left"
                                                                          : "origin of the tracker's calibration";
    sidecar["Manufacturer"] = facts.manufacturer;
    if (!facts.model.empty()) sidecar["ManufacturersModelName"] = facts.model;
    // Written only where an item shows that the tracker reported the corneal reflection; otherwise
    // the key is left out rather than guessed.
    if (facts.cornealReflection) sidecar["EyeTrackingMethod"] = "P-CR";
    sidecar["TaskName"] = options.task;
    for (const PhysioColumn& column : *input.columns) {
        // The timestamp and columns without an item have negative numbers, which must not be used
        // as an index; they get an empty name.
        const std::string itemName = column.item >= 0 ? Utf8((*input.items)[static_cast<size_t>(column.item)]) : "";
        sidecar[column.name] = ColumnInfo(column, itemName, facts, input.eye);
    }
    return sidecar;
}

BidsJson PhysioEventsSidecar()
{
    BidsJson sidecar;
    // Same order as the cells in PhysioEventsTable: the file has no header row, so this list is
    // what tells a reader which cell is which.
    sidecar["Columns"] = BidsJson::array({"onset", "duration", "trial_type", "value", "channel"});
    sidecar["Description"] =
        "What the recording marks while it runs: marks, changes of external data, video fields the recorder lost, "
        "the start and end of the segment, the scene video, and blinks and track losses of each eye";
    // The onsets are on the clock of the physio file's timestamp column.
    sidecar["OnsetSource"] = "timestamp";
    sidecar["onset"] = BidsJson{{"Description", "Recording time of the event, on the clock of timestamp"}, {"Units", "s"}};
    sidecar["duration"] = BidsJson{{"Description", "Length of the event"}, {"Units", "s"}};
    // The keys under Levels are the event kinds as they appear in the trial_type column, so a new
    // kind needs an entry here.
    sidecar["trial_type"] = BidsJson{
        {"Description", "What happened"},
        {"Levels",
         BidsJson{{"mark", "A mark in the record (value: the mark)"},
                  {"xdat", "A change of an external data item (value: the new value, channel: the item)"},
                  {"lost", "Video fields the recorder lost (value: how many)"},
                  {"segment_start", "The first sample of the segment (value: the segment)"},
                  {"segment_end", "The last sample of the segment (value: the segment)"},
                  {"video", "The scene video starts (value: its path)"},
                  {"blink", "The pupil went unrecognised for at most 0.5 s (channel: the eye's recognition item, "
                            "value: the last sample's record)"},
                  {"track_loss", "The pupil went unrecognised for longer than 0.5 s (channel and value as for "
                                 "blink)"}}}};
    sidecar["value"] = BidsJson{{"Description", "The event's value, as trial_type says"}};
    sidecar["channel"] = BidsJson{
        {"Description", "The item of a mark or xdat event, the eye's recognition item of a blink or track_loss"}};
    return sidecar;
}

// TaskEventsTable writes these names as its header row, and its rows follow the same order. A
// column added here needs a cell there and an entry in TaskEventsSidecar.
const std::vector<std::string> kTaskEventColumns = {"onset", "duration", "trial_type", "value"};

// Takes the options alone, without anything from the recording, which is why one sidecar can serve
// the segments of a run.
BidsJson TaskEventsSidecar(const BidsOptions& options)
{
    BidsJson sidecar;
    sidecar["onset"] = BidsJson{{"Description", "Recording time of the event: the clock of the physio files' timestamp"},
                                {"Units", "s"}};
    sidecar["duration"] = BidsJson{{"Description", "Length of the event"}, {"Units", "s"}};
    sidecar["trial_type"] = BidsJson{{"Description", "What happened: mark, xdat, lost, segment_start, segment_end, video, "
                                                     "blink or track_loss, "
                                                     "as in the physio events"}};
    sidecar["value"] = BidsJson{{"Description", "The event's value, as trial_type says"}};
    BidsJson screen;
    if (options.screenDistance) screen["ScreenDistance"] = *options.screenDistance;
    if (options.screenOrigin) {
        // "top-left" is written as the pair of words, vertical first; "center" alone as one.
        const std::string& origin = *options.screenOrigin;
        // "top-left" has its dash at 3 and gives ["top", "left"], while "center" has none and
        // gives ["center"]. CheckScreen has limited the names to those with one dash at most.
        const size_t dash = origin.find('-');
        screen["ScreenOrigin"] = dash == std::string::npos
                                     ? BidsJson::array({origin})
                                     : BidsJson::array({origin.substr(0, dash), origin.substr(dash + 1)});
    }
    if (options.screenResolution) {
        // Stored as integers, so that the sidecar shows 1920 as a whole number. The conversion
        // loses nothing, because CheckScreen lets only whole values from 1 to 1e6 through.
        screen["ScreenResolution"] = BidsJson::array({static_cast<long long>((*options.screenResolution)[0]),
                                                      static_cast<long long>((*options.screenResolution)[1])});
    }
    if (options.screenSize) screen["ScreenSize"] = BidsJson::array({(*options.screenSize)[0], (*options.screenSize)[1]});
    // Without a screen option the object was never filled and counts as empty, so the key is left
    // out altogether.
    if (!screen.empty()) sidecar["StimulusPresentation"] = screen;
    return sidecar;
}

// WriteBids stages this only where the dataset has no description yet. The name therefore carries
// the task of the run that created it, and a later run with another task does not change it.
BidsJson DatasetDescription(const std::string& task)
{
    BidsJson description;
    description["Name"] = "Eye tracking, task " + task;
    description["BIDSVersion"] = kBidsVersion;
    description["DatasetType"] = "raw";
    description["GeneratedBy"] = BidsJson::array({BidsJson{{"Name", "KIVFileLib2"}, {"Version", KIV_LIBRARY_VERSION}}});
    return description;
}

}  // namespace kivclient
