/*
 * Turns one opened recording into the texts of BIDS files and hands them to a BidsStaging.
 * WriteBids checks the options, settles the eyes and reads the header facts before it touches the
 * output tree. StageSegment then reads a segment's columns and events once, and PlanEye chooses
 * the physio columns that both the table and its JSON sidecar follow. Files get their final names
 * in the closing Commit, so an exception before that leaves the clean-up to the staging object's
 * destructor.
 */
#include "bids_export.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "bids_output.h"
#include "bids_sidecars.h"
#include "client_failure.h"
#include "column_read.h"
#include "header_text.h"
#include "number_text.h"
#include "recording_events.h"

namespace kivclient {

const std::vector<std::string> kBidsDatatypes = {"beh", "eeg", "ieeg", "nirs"};

namespace {

// What of the output tree is read is read up to this size: a .bidsignore or a description is
// a few lines, and a link to a device or a huge file must not fill the memory.
constexpr size_t kTreeFileLimit = 1 << 20;
// For "  cm " begin is 2 and end is 3, so substr(2, 2) gives "cm". A text of blanks alone comes
// back empty, which the sidecars take as a value the header does not give.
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
    // The label becomes part of names in which '-' and '_' separate the parts, so "rest1" passes
    // while "rest_1", "a/b" and an empty label do not. The characters are taken as unsigned
    // because isalnum is undefined for negative values other than EOF.
    bool good = !label.empty();
    for (unsigned char c : label) good = good && std::isalnum(c) != 0 && c < 0x80;
    if (!good) {
        FailUsage(path, "bids", Utf16(std::string("the ") + name + " label must be letters and digits only, got '" +
                                      label + "'"));
    }
}

RecordingFacts FactsOfRecording(Recording& recording)
{
    HeaderText header;
    if (const HRESULT hr = ReadHeader(recording.File(), header); FAILED(hr)) recording.Fail("GetFileInfo", hr);
    return FactsOf(recording.Items(), Trimmed(header.distance_units), Trimmed(header.angle_units),
                   Trimmed(header.system_type));
}

struct EyePlan {
    std::string eye;    // "left" or "right"
    std::string label;  // "eye1" or "eye2"
    // Output order, left to right. An item of 0 or more indexes the recording's items, -1 stands
    // for the recording time and -2 for a column the file has no item for.
    std::vector<PhysioColumn> columns;
};

// The first match in file order wins. A further match is not lost: PlanEye lists it with the eye's
// other items.
int FindItem(const std::vector<std::u16string>& items, const std::vector<int>& candidates, const char* part)
{
    for (int item : candidates) {
        if (Contains(Utf8(items[static_cast<size_t>(item)]), part)) return item;
    }
    return -2;
}

// Sorts the numeric items into those of this eye and those of no eye, then lays out four fixed
// columns, the eye's remaining items and the common ones. The fixed columns stay even where the
// file lacks the item, so their positions do not vary.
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
            // For the left eye of a binocular file, left_pupil_diam was taken above and
            // right_pupil_diam fails both tests and is dropped. An item without a prefix, such as
            // segment, lands here.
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
        // In a binocular file left_CR_recogn becomes CR_recogn, so the files of the two eyes use
        // the same column name.
        return Utf8(binocular && StartsWith(name, own) ? name.substr(own.size()) : name);
    };
    for (int item : eyeItems) {
        if (item != x && item != y && item != pupil) plan.columns.push_back({nameOf(item), item});
    }
    for (int item : commonItems) plan.columns.push_back({nameOf(item), item});
    return plan;
}

// Values arrive as double whatever the column's type. A float 0.1 widened to double is
// 0.10000000149011612, so a VT_R4 value is narrowed again first to keep out digits the recording
// never had.
std::string NumberText(double value, VARTYPE vt)
{
    return vt == VT_R4 ? kivclient::ShortestText(static_cast<float>(value)) : kivclient::ShortestText(value);
}

std::string CellText(const ColumnsRead& read, const PhysioColumn& column, size_t row)
{
    if (column.item == -1) return NumberText(read.times[row], VT_R8);
    if (column.item < 0) return "n/a";
    const ItemColumn& values = read.columns[static_cast<size_t>(column.item)];
    // This has to come before the boolean test: NaN compares unequal to 0, so a boolean column
    // would otherwise show 1 where there is no value.
    if (values.missing[row] != 0 || std::isnan(values.numbers[row])) return "n/a";
    if (values.vt == VT_BOOL) return values.numbers[row] != 0 ? "1" : "0";
    return NumberText(values.numbers[row], values.vt);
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


void CheckScreen(const std::u16string& path, const BidsOptions& options)
{
    const auto positive = [](double value) { return std::isfinite(value) && value > 0; };
    const auto fail = [&](const std::string& what) { FailUsage(path, "bids", Utf16(what)); };
    if (options.screenSize && !(positive((*options.screenSize)[0]) && positive((*options.screenSize)[1]))) {
        fail("the screen size is a width and a height in metres, both above 0");
    }
    if (options.screenResolution) {
        for (double pixels : *options.screenResolution) {
            // 1920 passes, while 1920.5 does not because its floor is 1920. Negating the whole
            // condition also refuses NaN, and the ceiling keeps the later conversion to long long
            // exact.
            if (!(pixels >= 1 && pixels <= 1e6 && std::floor(pixels) == pixels)) {
                fail("the screen resolution is a width and a height in whole pixels, both at least 1");
            }
        }
    }
    if (options.screenDistance && !positive(*options.screenDistance)) {
        fail("the screen distance is in metres and above 0");
    }
    if (options.screenOrigin) {
        static const std::vector<std::string> origins = {"top-left",    "top-center",    "top-right",
                                                         "center-left", "center",        "center-right",
                                                         "bottom-left", "bottom-center", "bottom-right"};
        bool known = false;
        for (const std::string& origin : origins) known = known || origin == *options.screenOrigin;
        if (!known) {
            std::string list;
            for (const std::string& origin : origins) list += (list.empty() ? "" : ", ") + origin;
            fail("the screen origin is one of " + list + ", not '" + *options.screenOrigin + "'");
        }
    }
}

// The options a run needs before anything is read or written. Throws Failure (Usage).
void CheckOptions(Recording& recording, const BidsOptions& options)
{
    const std::u16string& path = recording.Path();
    CheckLabel(path, "subject", options.subject);
    CheckLabel(path, "task", options.task);
    if (options.session) CheckLabel(path, "session", *options.session);
    bool knownDatatype = false;
    // The test follows kBidsDatatypes, but the message below spells the names out, so a datatype
    // added to the list has to be added to the text too.
    for (const std::string& datatype : kBidsDatatypes) knownDatatype = knownDatatype || datatype == options.datatype;
    if (!knownDatatype) {
        FailUsage(path, "bids", Utf16("the datatype must be beh, eeg, ieeg or nirs, got '" + options.datatype + "'"));
    }
    if (options.eye && *options.eye != "left" && *options.eye != "right") {
        FailUsage(path, "bids", Utf16("the eye must be left or right, got '" + *options.eye + "'"));
    }
    if (options.segment && (*options.segment < 1 || *options.segment > recording.SegmentCount())) {
        FailUsage(path, "bids", Utf16("the file has segments 1 to " + std::to_string(recording.SegmentCount()) +
                                      ", not " + std::to_string(*options.segment)));
    }
    CheckScreen(path, options);
}

// The eyes to write, and whether the file recorded both. Throws Failure (Usage).
std::vector<std::string> EyesToWrite(Recording& recording, const BidsOptions& options, bool& binocular)
{
    const std::u16string& path = recording.Path();
    bool left = false, right = false;
    for (const std::u16string& item : recording.Items()) {
        left = left || StartsWith(item, u"left_");
        right = right || StartsWith(item, u"right_");
    }
    // The flag describes the file, not the choice of eyes. With "left" given for a binocular file
    // one eye is returned but binocular stays true, so PlanEye still keeps the right eye's items
    // out.
    binocular = left && right;
    if (binocular) return options.eye ? std::vector<std::string>{*options.eye} : std::vector<std::string>{"left", "right"};
    if (left || right) {
        if (options.eye && *options.eye != (left ? "left" : "right")) {
            FailUsage(path, "bids", Utf16("the file recorded the " + std::string(left ? "left" : "right") +
                                          " eye only, not the " + *options.eye));
        }
        return {left ? "left" : "right"};
    }
    // No item carries a prefix here, so the caller's word is all there is to go by; a guess could
    // put the wrong eye into names and sidecars.
    if (options.eye) return {*options.eye};
    FailUsage(path, "bids", u"the file records one eye and its items do not say which: name the eye, left or right");
    return {};
}

// The table has no header row. The sidecar's Columns list names the cells instead and is built
// from the same vector, which keeps the two in step.
std::string PhysioTable(const ColumnsRead& read, const std::vector<PhysioColumn>& columns)
{
    std::string table;
    for (size_t row = 0; row < read.rows; ++row) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) table += '\t';
            table += CellText(read, columns[c], row);
        }
        table += '\n';
    }
    return table;
}

// The five cells follow the Columns list in PhysioEventsSidecar. As this file has no header
// either, a change of order has to be made in both places.
std::string PhysioEventsTable(const EventsRead& events)
{
    std::string table;
    for (const Event& event : events.events) {
        table += NumberText(event.onset, VT_R8) + '\t' + NumberText(event.duration, VT_R8) + '\t' + Cell(event.kind) +
                 '\t' + Cell(EventValue(event)) + '\t' + Cell(Utf8(event.channel)) + '\n';
    }
    return table;
}

// The task events: a header row, then the events with onsets on the physio files' clock.
std::string TaskEventsTable(const EventsRead& events)
{
    std::string table;
    // The header comes from kTaskEventColumns, but the rows below write their cells one by one, so
    // the two must agree in number and order.
    for (size_t c = 0; c < kTaskEventColumns.size(); ++c) table += (c > 0 ? "\t" : "") + kTaskEventColumns[c];
    table += '\n';
    for (const Event& event : events.events) {
        table += NumberText(event.onset, VT_R8) + '\t' + NumberText(event.duration, VT_R8) + '\t' + Cell(event.kind) +
                 '\t' + Cell(EventValue(event)) + '\n';
    }
    return table;
}

// The .bidsignore with the lines for the files the pinned validator does not know yet, or
// nothing where it has them all.
std::optional<std::string> IgnoreText(BidsStaging& staging)
{
    const std::vector<std::string> wanted = {"*_physioevents.tsv.gz", "*_physioevents.json"};
    std::string text;
    ReadOutputTreeFile(staging.Root(), ".bidsignore", kTreeFileLimit, text);
    std::string added;
    for (const std::string& line : wanted) {
        bool present = false;
        size_t begin = 0;
        // The <= lets the loop look once at an empty text. For "a\n" it sees "a" at 0 and an empty
        // line at 2, then begin is 3 and it stops. A pattern counts as present only if it fills a
        // whole line.
        while (begin <= text.size() && !present) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            std::string have = text.substr(begin, end - begin);
            // Lines that end in "\r\n" keep the '\r' after the split; without this a pattern
            // already there would be added again.
            if (!have.empty() && have.back() == '\r') have.pop_back();
            present = have == line;
            begin = end + 1;
        }
        if (!present) added += line + "\n";
    }
    if (added.empty()) return std::nullopt;
    // Otherwise the first new pattern would be joined to the last existing line and spoil both.
    if (!text.empty() && text.back() != '\n') text += "\n";
    return text + added;
}

// Where the files of the run go, and the stem of their names.
struct RunPlace {
    OutputFolder* folder;
    std::string stem;  // sub-S[_ses-X]_task-T
};

// Subject 01, session 02, task rest and datatype eeg give the folder sub-01/ses-02/eeg below the
// root and the stem sub-01_ses-02_task-rest. The folder pointer belongs to the staging object, so
// a RunPlace must not outlive it.
RunPlace PlaceOf(BidsStaging& staging, const BidsOptions& options)
{
    OutputFolder* folder = &staging.Folder(staging.Root(), "sub-" + options.subject);
    std::string stem = "sub-" + options.subject;
    if (options.session) {
        folder = &staging.Folder(*folder, "ses-" + *options.session);
        stem += "_ses-" + *options.session;
    }
    folder = &staging.Folder(*folder, options.datatype);
    return RunPlace{folder, stem + "_task-" + options.task};
}

// The files of one segment: its task events and, per eye, the physio file and its events.
void StageSegment(BidsStaging& staging, const RunPlace& place, Recording& recording, LONG segment,
                  const std::vector<std::string>& eyes, bool binocular, const RecordingFacts& facts,
                  const BidsOptions& options, const BidsJson& eventsSidecar, const BidsJson& taskSidecar)
{
    Window window;
    window.segment = segment;
    ColumnReadOptions readOptions;
    // Lost fields need rows of their own to keep the table on the grid that SamplingFrequency and
    // StartTime describe; CellText gives their missing values as n/a.
    readOptions.lostRows = true;
    const ColumnsRead read = ReadColumns(recording, window, readOptions);
    if (read.rows == 0) return;  // a segment without records has no samples to write
    const EventsRead events = ReadEvents(recording, window, false);
    // The run number is the segment's number in the file even when a single segment is exported:
    // segment 3 of 5 gives _run-3, so exporting segments one at a time keeps their names apart.
    const std::string run = recording.SegmentCount() > 1 ? "_run-" + std::to_string(segment) : std::string();
    const std::string eventsTable = PhysioEventsTable(events);
    staging.Add(*place.folder, place.stem + run + "_events.tsv", TaskEventsTable(events), false);
    staging.Add(*place.folder, place.stem + run + "_events.json", taskSidecar.dump(2) + "\n", false);
    for (const std::string& eye : eyes) {
        const EyePlan plan = PlanEye(recording.Items(), read, eye, binocular);
        const std::string base = place.stem + run + "_recording-" + plan.label;
        staging.Add(*place.folder, base + "_physio.tsv.gz", PhysioTable(read, plan.columns), true);
        PhysioSidecarInput input;
        input.rate = read.rate;
        input.startTime = read.times.front();
        input.eye = eye;
        input.columns = &plan.columns;
        input.items = &recording.Items();
        staging.Add(*place.folder, base + "_physio.json", PhysioSidecar(input, facts, options).dump(2) + "\n", false);
        staging.Add(*place.folder, base + "_physioevents.tsv.gz", eventsTable, true);
        staging.Add(*place.folder, base + "_physioevents.json", eventsSidecar.dump(2) + "\n", false);
    }
}

}  // namespace

BidsWritten WriteBids(Recording& recording, const BidsOptions& options)
{
    CheckOptions(recording, options);
    bool binocular = false;
    const std::vector<std::string> eyes = EyesToWrite(recording, options, binocular);
    const RecordingFacts facts = FactsOfRecording(recording);
    // The staging object keeps a reference to inputs, so inputs must be declared before it and
    // thus destroyed after it. Listing the recording keeps it from being taken as an output.
    InputFiles inputs;
    inputs.Add(Utf8(recording.Path()));

    BidsStaging staging(options.outDir, options.overwrite, inputs);
    const RunPlace place = PlaceOf(staging, options);
    // An existing description is the dataset's own and is kept.
    std::string description;
    if (!ReadOutputTreeFile(staging.Root(), "dataset_description.json", kTreeFileLimit, description)) {
        staging.Add(staging.Root(), "dataset_description.json", DatasetDescription(options.task).dump(2) + "\n", false);
    }
    // Replace is used rather than Add because the text already contains the old lines, so writing
    // it must not depend on the overwrite option.
    if (const std::optional<std::string> ignore = IgnoreText(staging)) staging.Replace(staging.Root(), ".bidsignore", *ignore);

    const BidsJson eventsSidecar = PhysioEventsSidecar();
    const BidsJson taskSidecar = TaskEventsSidecar(options);
    const LONG first = options.segment ? *options.segment : 1;
    const LONG last = options.segment ? *options.segment : recording.SegmentCount();
    for (LONG segment = first; segment <= last; ++segment) {
        StageSegment(staging, place, recording, segment, eyes, binocular, facts, options, eventsSidecar, taskSidecar);
    }
    BidsWritten written;
    written.files = staging.Commit();
    return written;
}

}  // namespace kivclient
