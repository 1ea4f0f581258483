#include "bids_export.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "client_failure.h"
#include "column_read.h"
#include "header_text.h"
#include "number_text.h"
#include "output_sink.h"
#include "recording_events.h"

namespace kivclient {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kBidsVersion = "1.9.0";

std::string Trimmed(const std::string& text)
{
    const std::string& out = text;
    const size_t begin = out.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    const size_t end = out.find_last_not_of(" \t\r\n");
    return out.substr(begin, end - begin + 1);
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A BIDS label: letters and digits only.
void CheckLabel(const std::u16string& path, const char* name, const std::string& label)
{
    bool good = !label.empty();
    for (unsigned char c : label) good = good && std::isalnum(c) != 0 && c < 0x80;
    if (!good) {
        FailUsage(path, "bids", Utf16(std::string("the ") + name + " label must be letters and digits only, got '" +
                                      label + "'"));
    }
}

// The units the header gives: its distance and angle units, trimmed ("" where none).
struct Units {
    std::string distance;
    std::string angle;
    std::string model;  // the header's system type
};

Units UnitsOf(Recording& recording)
{
    HeaderText header;
    if (const HRESULT hr = ReadHeader(recording.File(), header); FAILED(hr)) recording.Fail("GetFileInfo", hr);
    return Units{Trimmed(header.distance_units), Trimmed(header.angle_units), Trimmed(header.system_type)};
}

// One physio column: the item it comes from (-1: the recording time; -2: no item, all n/a).
struct PhysioColumn {
    std::string name;
    int item;
};

struct EyePlan {
    std::string eye;    // "left" or "right"
    std::string label;  // "eye1" or "eye2"
    std::vector<PhysioColumn> columns;
};

int FindItem(const std::vector<std::u16string>& items, const std::vector<int>& candidates, const char* part)
{
    for (int item : candidates) {
        if (Contains(Utf8(items[static_cast<size_t>(item)]), part)) return item;
    }
    return -2;
}

EyePlan PlanEye(const std::vector<std::u16string>& items, const ColumnsRead& read, const std::string& eye,
                bool binocular)
{
    EyePlan plan;
    plan.eye = eye;
    plan.label = eye == "left" ? "eye1" : "eye2";
    const std::u16string own = eye == "left" ? u"left_" : u"right_";
    std::vector<int> eyeItems, commonItems;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool numeric = read.columns[i].vt != VT_BSTR && read.columns[i].vt != VT_EMPTY;
        if (!numeric) continue;
        if (!binocular) {
            eyeItems.push_back(static_cast<int>(i));
        } else if (StartsWith(items[i], own)) {
            eyeItems.push_back(static_cast<int>(i));
        } else if (!StartsWith(items[i], u"left_") && !StartsWith(items[i], u"right_")) {
            commonItems.push_back(static_cast<int>(i));
        }
    }
    plan.columns.push_back({"timestamp", -1});
    const int x = FindItem(items, eyeItems, "horz_gaze_coord");
    const int y = FindItem(items, eyeItems, "vert_gaze_coord");
    const int pupil = FindItem(items, eyeItems, "pupil_diam");
    plan.columns.push_back({"x_coordinate", x});
    plan.columns.push_back({"y_coordinate", y});
    plan.columns.push_back({"pupil_size", pupil});
    const auto nameOf = [&](int item) {
        const std::u16string& name = items[static_cast<size_t>(item)];
        return Utf8(binocular && StartsWith(name, own) ? name.substr(own.size()) : name);
    };
    for (int item : eyeItems) {
        if (item != x && item != y && item != pupil) plan.columns.push_back({nameOf(item), item});
    }
    for (int item : commonItems) plan.columns.push_back({nameOf(item), item});
    return plan;
}

std::string NumberText(double value, VARTYPE vt)
{
    return vt == VT_R4 ? kivclient::ShortestText(static_cast<float>(value)) : kivclient::ShortestText(value);
}

std::string CellText(const ColumnsRead& read, const PhysioColumn& column, size_t row)
{
    if (column.item == -1) return NumberText(read.times[row], VT_R8);
    if (column.item < 0) return "n/a";
    const ItemColumn& values = read.columns[static_cast<size_t>(column.item)];
    if (values.missing[row] != 0 || std::isnan(values.numbers[row])) return "n/a";
    if (values.vt == VT_BOOL) return values.numbers[row] != 0 ? "1" : "0";
    return NumberText(values.numbers[row], values.vt);
}

// Description and units of a physio column, from its name and the header's units.
Json ColumnInfo(const PhysioColumn& column, const std::string& itemName, const Units& units, const std::string& eye)
{
    Json info;
    const std::string& name = column.name;
    std::string description;
    std::string unit;
    if (name == "timestamp") {
        description = "Recording time of the sample: seconds on the recording's own clock";
        unit = "s";
    } else if (name == "x_coordinate" || name == "y_coordinate") {
        description = std::string(name == "x_coordinate" ? "Horizontal" : "Vertical") + " gaze coordinate of the " +
                      eye + " eye" + (column.item >= 0 ? " (item " + itemName + ")" : " (not recorded: n/a)");
        unit = units.distance;
    } else if (name == "pupil_size") {
        description = "Pupil diameter of the " + eye + " eye" +
                      (column.item >= 0 ? " (item " + itemName + ")" : " (not recorded: n/a)");
    } else if (Contains(name, "recogn")) {
        description = "1 where the tracker recognised the " + std::string(Contains(name, "CR") ? "corneal reflection" : "pupil") +
                      ", 0 where it did not (item " + itemName + ")";
    } else if (name == "total_secs" || name == "time_secs") {
        description = "Time of the sample as the file gives it (item " + itemName + ")";
        unit = "s";
    } else if (name == "segment") {
        description = "Segment of the recording (item segment)";
    } else if (name == "video_field_#" || name == "frame" || name == "sample") {
        description = "Number of the video field, frame or sample (item " + itemName + ")";
    } else if (Contains(name, "XDAT")) {
        description = "External data value (item " + itemName + ")";
    } else if (name == "mark_value") {
        description = "Mark value (item mark_value)";
    } else if (name == "overtime_count") {
        description = "Video fields lost right before the sample (item overtime_count)";
    } else if (name == "Azimuth" || name == "Elev" || name == "Roll") {
        description = "Head orientation: " + name + " (item " + itemName + ")";
        unit = units.angle;
    } else if (StartsWith(Utf16(name), u"MHT-") || name == "head_distance") {
        description = "Head position: " + name + " (item " + itemName + ")";
        unit = units.distance;
    } else {
        description = "The recording's item " + itemName;
    }
    info["Description"] = description;
    if (!unit.empty()) info["Units"] = unit;
    return info;
}

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

std::string PathText(const fs::path& path) { return path.u8string(); }

void WriteText(const fs::path& path, const std::string& text, BidsWritten& written)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw BidsOutputError(PathText(path) + ": cannot be written");
    written.files.push_back(PathText(path));
}

void WriteGzip(const fs::path& path, const std::string& text, BidsWritten& written)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw BidsOutputError(PathText(path) + ": cannot be created");
    const auto sink = MakeGzipSink(out);
    const bool good = sink->Write(text.data(), text.size()) && sink->Finish();
    const bool closed = std::fclose(out) == 0;
    if (!good || !closed) throw BidsOutputError(PathText(path) + ": cannot be written");
    written.files.push_back(PathText(path));
}

// The .bidsignore lines for the files the validator does not know yet, added where missing.
void IgnorePhysioEvents(const fs::path& root, BidsWritten& written)
{
    const fs::path path = root / ".bidsignore";
    const std::vector<std::string> wanted = {"*_physioevents.tsv.gz", "*_physioevents.json"};
    std::string text;
    std::error_code error;
    if (fs::exists(path, error)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!in && !in.eof()) throw BidsOutputError(PathText(path) + ": cannot be read");
        text = content.str();
    }
    std::string added;
    for (const std::string& line : wanted) {
        std::istringstream lines(text);
        bool present = false;
        for (std::string have; std::getline(lines, have);) {
            if (!have.empty() && have.back() == '\r') have.pop_back();
            present = present || have == line;
        }
        if (!present) added += line + "\n";
    }
    if (added.empty()) return;
    if (!text.empty() && text.back() != '\n') text += "\n";
    WriteText(path, text + added, written);
}

void DescribeDataset(const fs::path& root, const std::string& task, BidsWritten& written)
{
    const fs::path path = root / "dataset_description.json";
    std::error_code error;
    if (fs::exists(path, error)) return;
    Json description;
    description["Name"] = "Eye tracking, task " + task;
    description["BIDSVersion"] = kBidsVersion;
    description["DatasetType"] = "raw";
    description["GeneratedBy"] = Json::array({Json{{"Name", "KIVFileLib2"}}});
    WriteText(path, description.dump(2) + "\n", written);
}

std::string EventValue(const Event& event)
{
    if (event.number) return std::to_string(*event.number);
    return event.text.empty() ? "n/a" : Utf8(event.text);
}

// A TSV cell: a tab or line break in a text would end the cell, so it becomes a space.
std::string Cell(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text.empty() ? "n/a" : text;
}

}  // namespace

std::string SampleCoordinateSystemOf(const std::vector<std::u16string>& items)
{
    bool eyeHead = false, scene = false;
    for (const std::u16string& item : items) {
        const std::string name = Utf8(item);
        eyeHead = eyeHead || Contains(name, "EH_") || Contains(name, "MHT-");
        scene = scene || name == "frame" || name == "time_stamp";
    }
    // Eye and head integrated with the head tracker: gaze in the room; a scene camera's image:
    // gaze in the head's frame; otherwise gaze on the calibrated scene plane.
    if (eyeHead) return "gaze-in-world";
    if (scene) return "gaze-in-head";
    return "gaze-on-screen";
}

BidsWritten WriteBids(Recording& recording, const BidsOptions& options)
{
    const std::u16string& path = recording.Path();
    CheckLabel(path, "subject", options.subject);
    CheckLabel(path, "task", options.task);
    if (options.session) CheckLabel(path, "session", *options.session);
    if (options.datatype != "beh") {
        FailUsage(path, "bids", Utf16("the datatype must be beh (eye tracking without its neural data), got '" +
                                      options.datatype + "'"));
    }
    if (options.eye && *options.eye != "left" && *options.eye != "right") {
        FailUsage(path, "bids", Utf16("the eye must be left or right, got '" + *options.eye + "'"));
    }
    if (options.segment && (*options.segment < 1 || *options.segment > recording.SegmentCount())) {
        FailUsage(path, "bids", Utf16("the file has segments 1 to " + std::to_string(recording.SegmentCount()) +
                                      ", not " + std::to_string(*options.segment)));
    }
    const std::vector<std::u16string>& items = recording.Items();
    bool left = false, right = false;
    for (const std::u16string& item : items) {
        left = left || StartsWith(item, u"left_");
        right = right || StartsWith(item, u"right_");
    }
    const bool binocular = left && right;
    std::vector<std::string> eyes;
    if (binocular) {
        if (options.eye) {
            eyes.push_back(*options.eye);
        } else {
            eyes = {"left", "right"};
        }
    } else if (left || right) {
        if (options.eye && *options.eye != (left ? "left" : "right")) {
            FailUsage(path, "bids", Utf16("the file recorded the " + std::string(left ? "left" : "right") +
                                          " eye only, not the " + *options.eye));
        }
        eyes.push_back(left ? "left" : "right");
    } else if (options.eye) {
        eyes.push_back(*options.eye);
    } else {
        FailUsage(path, "bids",
                  u"the file records one eye and its items do not say which: name the eye, left or right");
    }

    const Units units = UnitsOf(recording);
    const std::string coordinates = SampleCoordinateSystemOf(items);
    const fs::path root = PathOf(options.outDir);
    fs::path folder = root / ("sub-" + options.subject);
    std::string stem = "sub-" + options.subject;
    if (options.session) {
        folder /= "ses-" + *options.session;
        stem += "_ses-" + *options.session;
    }
    folder /= options.datatype;
    stem += "_task-" + options.task;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw BidsOutputError(PathText(folder) + ": cannot be made: " + error.message());

    BidsWritten written;
    DescribeDataset(root, options.task, written);
    IgnorePhysioEvents(root, written);

    std::vector<LONG> segments;
    if (options.segment) {
        segments.push_back(*options.segment);
    } else {
        for (LONG s = 1; s <= recording.SegmentCount(); ++s) segments.push_back(s);
    }
    for (LONG segment : segments) {
        Window window;
        window.segment = segment;
        ColumnReadOptions readOptions;
        readOptions.lostRows = true;
        const ColumnsRead read = ReadColumns(recording, window, readOptions);
        if (read.rows == 0) continue;  // a segment without records has no samples to write
        const EventsRead events = ReadEvents(recording, window, false);
        const std::string run = recording.SegmentCount() > 1 ? "_run-" + std::to_string(segment) : std::string();
        for (const std::string& eye : eyes) {
            const EyePlan plan = PlanEye(items, read, eye, binocular);
            const std::string base = stem + run + "_recording-" + plan.label;

            std::string physio;
            for (size_t row = 0; row < read.rows; ++row) {
                for (size_t c = 0; c < plan.columns.size(); ++c) {
                    if (c > 0) physio += '\t';
                    physio += CellText(read, plan.columns[c], row);
                }
                physio += '\n';
            }
            WriteGzip(folder / (base + "_physio.tsv.gz"), physio, written);

            Json sidecar;
            sidecar["SamplingFrequency"] = read.rate;
            sidecar["StartTime"] = read.times.front();
            Json columns = Json::array();
            for (const PhysioColumn& column : plan.columns) columns.push_back(column.name);
            sidecar["Columns"] = columns;
            sidecar["PhysioType"] = "eyetrack";
            sidecar["RecordedEye"] = eye;
            sidecar["SampleCoordinateSystem"] = coordinates;
            if (!units.distance.empty()) sidecar["SampleCoordinateUnits"] = units.distance;
            if (!units.model.empty()) sidecar["ManufacturersModelName"] = units.model;
            sidecar["TaskName"] = options.task;
            for (const PhysioColumn& column : plan.columns) {
                const std::string itemName = column.item >= 0 ? Utf8(items[static_cast<size_t>(column.item)]) : "";
                sidecar[column.name] = ColumnInfo(column, itemName, units, eye);
            }
            WriteText(folder / (base + "_physio.json"), sidecar.dump(2) + "\n", written);

            std::string table;
            for (const Event& event : events.events) {
                table += NumberText(event.onset, VT_R8) + '\t' + NumberText(event.duration, VT_R8) + '\t' +
                         Cell(event.kind) + '\t' + Cell(EventValue(event)) + '\t' + Cell(Utf8(event.channel)) + '\n';
            }
            WriteGzip(folder / (base + "_physioevents.tsv.gz"), table, written);
            Json eventsSidecar;
            eventsSidecar["Columns"] = Json::array({"onset", "duration", "trial_type", "value", "channel"});
            eventsSidecar["onset"] = Json{{"Description", "Recording time of the event, on the clock of timestamp"},
                                          {"Units", "s"}};
            eventsSidecar["duration"] = Json{{"Description", "Length of the event"}, {"Units", "s"}};
            eventsSidecar["trial_type"] = Json{
                {"Description", "What happened"},
                {"Levels",
                 Json{{"mark", "A mark in the record (value: the mark)"},
                      {"xdat", "A change of an external data item (value: the new value, channel: the item)"},
                      {"lost", "Video fields the recorder lost (value: how many)"},
                      {"segment_start", "The first sample of the segment (value: the segment)"},
                      {"segment_end", "The last sample of the segment (value: the segment)"},
                      {"video", "The scene video starts (value: its path)"}}}};
            eventsSidecar["value"] = Json{{"Description", "The event's value, as trial_type says"}};
            eventsSidecar["channel"] = Json{{"Description", "The item of a mark or xdat event"}};
            WriteText(folder / (base + "_physioevents.json"), eventsSidecar.dump(2) + "\n", written);
        }
    }
    return written;
}

}  // namespace kivclient
