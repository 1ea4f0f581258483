/*
 * Asks an open file for its header, scene video, segments and overtime entries, and turns the
 * answers into a listing or JSON. SummariseFile makes the calls and keeps a failure as a reason
 * text beside the values, so that one bad part does not lose the others. SummaryText and
 * SummaryJson work from the filled FileSummary alone, so the file may be closed before either
 * runs. An empty reason text means success throughout.
 */
#include "file_summary.h"

#include <cstdio>
#include <sstream>

#include "record_values.h"
#include "utf_text.h"

namespace kivfile {
namespace {

// Pads the name to 24 characters so that the values line up: version, 7 long, gets 17 blanks. A
// longer name still gets one, and testing the size first keeps the unsigned difference from
// wrapping round.
void Row(std::ostringstream& out, const std::string& name, const std::string& value)
{
    out << "  " << name << std::string(name.size() < 24 ? 24 - name.size() : 1, ' ') << value << '\n';
}

// A text in double quotes, so that leading and trailing blanks show, with control characters
// (a carriage return that ends a header value) written as escapes. Backslashes stay as they
// are, for the Windows paths of scene videos.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Where char is signed, the bytes of a UTF-8 letter beyond ASCII are negative and
            // would count as below 0x20; as unsigned char they pass through unchanged. The byte
            // 0x1B becomes \x1B, which fits the buffer with its terminating zero.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

// Right-aligns each cell after two blanks: 3 in a column 7 wide becomes eight blanks and the
// digit. A cell wider than its column is written whole and pushes the rest of the line along; a
// missing or zero width means no padding.
std::string Columns(const std::vector<std::string>& cells, const std::vector<size_t>& widths)
{
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        const size_t width = i < widths.size() ? widths[i] : 0;
        std::string cell = cells[i];
        if (cell.size() < width) cell.insert(0, width - cell.size(), ' ');
        line += "  " + cell;
    }
    return line + '\n';
}

}  // namespace

// The counts of entries not asked need no test here: SummariseFile sets one only together with an
// entry that holds an error. This relies on FailureReason giving a text that is not empty.
bool FileSummary::complete() const
{
    if (!headerError.empty() || !videoError.empty()) return false;
    for (const SegmentSummary& s : segments) {
        if (!s.error.empty()) return false;
    }
    for (const OvertimeSummary& o : overtimes) {
        if (!o.error.empty()) return false;
    }
    return true;
}

FileSummary SummariseFile(IKIVFile* file, const std::string& path, const OpenedFile& opened)
{
    FileSummary summary;
    summary.file = path;
    summary.opened = opened;

    HRESULT hr = kivclient::ReadHeader(file, summary.header);
    if (FAILED(hr)) summary.headerError = FailureReason(file, hr);

    VARIANT_BOOL isCsvFile = VARIANT_FALSE;
    OwnedBstr videoFile;
    LONG startRecord = 0;
    hr = file->GetVideoFileInfo(&isCsvFile, videoFile.out(), &startRecord);
    if (FAILED(hr)) {
        summary.videoError = FailureReason(file, hr);
    } else {
        // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE rather than with 1.
        summary.video.isCsvFile = isCsvFile != VARIANT_FALSE;
        // A null text leaves the optional empty, which the writers show as (none) or null.
        if (!videoFile.isNull()) summary.video.videoFile = Utf8FromBstr(videoFile.get());
        summary.video.startRecord = startRecord;
    }

    // Asking stops at the first segment or overtime entry that cannot be given: a damaged
    // header may count far more of them than the file holds.
    for (LONG s = 1; s >= 1 && s <= opened.segmentCount; ++s) {
        SegmentSummary segment;
        segment.segment = s;
        hr = file->GetSegmentInfo(s, &segment.numberDataRecords, &segment.startTime, &segment.stopTime,
                                  &segment.startVideoAnnotationCount, &segment.startVideoAnnotationCountRightEye);
        if (FAILED(hr)) {
            // A fresh entry is stored instead of the half-filled one, so that nothing the failed
            // call may have written gets into the summary. If segment 3 of 10 fails, three entries
            // are kept and 7 count as not asked; if the last one fails, the count is 0.
            summary.segments.push_back(SegmentSummary{s, FailureReason(file, hr)});
            summary.segmentsNotAsked = opened.segmentCount - s;
            break;
        }
        summary.segments.push_back(segment);
    }
    for (LONG o = 1; o >= 1 && o <= opened.overtimeCount; ++o) {
        OvertimeSummary overtime;
        overtime.overtimeNo = o;
        hr = file->GetOvertimeInfo(o, &overtime.overtimeCount, &overtime.segment, &overtime.videoFieldCount,
                                   &overtime.fileFieldCount);
        if (FAILED(hr)) {
            summary.overtimes.push_back(OvertimeSummary{o, FailureReason(file, hr)});
            summary.overtimesNotAsked = opened.overtimeCount - o;
            break;
        }
        summary.overtimes.push_back(overtime);
    }
    return summary;
}

// Each part tests its own error first, so a part that could not be read leaves its reason in its
// place and the parts after it are still written.
std::string SummaryText(const FileSummary& summary)
{
    std::ostringstream out;
    out << "File: " << summary.file << '\n';
    out << "\nHeader\n";
    if (!summary.headerError.empty()) {
        out << "  (cannot be read: " << summary.headerError << ")\n";
    } else {
        const kivclient::HeaderText& h = summary.header;
        Row(out, "eyedat_file_name", Quoted(h.eyedat_file_name));
        Row(out, "version", std::to_string(h.version));
        Row(out, "system_type", Quoted(h.system_type));
        Row(out, "monocular_or_binocular", Quoted(h.monocular_or_binocular));
        Row(out, "eyd_or_ehd", Quoted(h.eyd_or_ehd));
        Row(out, "update_rate", std::to_string(h.update_rate));
        Row(out, "distance_units", Quoted(h.distance_units));
        Row(out, "angle_units", Quoted(h.angle_units));
        Row(out, "user_description", Quoted(h.user_description));
        Row(out, "creation_time", Quoted(h.creation_time));
        Row(out, "number_of_segments", std::to_string(h.number_of_segments));
        Row(out, "number_of_overtimes", std::to_string(h.number_of_overtimes));
    }
    if (!summary.videoError.empty()) {
        out << "\nVideo\n  (cannot be read: " << summary.videoError << ")\n";
    } else if (summary.video.isCsvFile) {
        out << "\nVideo\n";
        Row(out, "videoFile", summary.video.videoFile ? Quoted(*summary.video.videoFile) : "(none)");
        Row(out, "startRecord", std::to_string(summary.video.startRecord));
    }

    out << "\nItems (" << summary.opened.items.size() << ")\n";
    // Items are numbered from 0, as positions in the list, whereas segments and overtime entries
    // count from 1.
    for (size_t i = 0; i < summary.opened.items.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%4zu  ", i);
        out << "  " << index << summary.opened.items[i] << '\n';
    }

    out << "\nSegments (" << summary.opened.segmentCount << ")\n";
    if (!summary.segments.empty()) {
        // Each width is the length of its heading, except the 18 for the two times, which leaves
        // room for more digits. A changed heading needs its width changed too, or the numbers no
        // longer stand under it.
        const std::vector<size_t> widths = {7, 17, 18, 18, 25, 33};
        out << Columns({"segment", "numberDataRecords", "startTime", "stopTime", "startVideoAnnotationCount",
                        "startVideoAnnotationCountRightEye"},
                       widths);
        for (const SegmentSummary& s : summary.segments) {
            if (!s.error.empty()) {
                // The width 0 leaves the reason unpadded, while the segment number still stands in
                // its column.
                out << Columns({std::to_string(s.segment), "(cannot be read: " + s.error + ")"}, {widths[0], 0});
                continue;
            }
            out << Columns({std::to_string(s.segment), std::to_string(s.numberDataRecords), ShortestText(s.startTime),
                            ShortestText(s.stopTime), std::to_string(s.startVideoAnnotationCount),
                            std::to_string(s.startVideoAnnotationCountRightEye)},
                           widths);
        }
    }

    // A count above 0 means that a failed entry was stored last, so back() has an element to give.
    // With segment 3 of 10 failed, the line names segments 4 to 10.
    if (summary.segmentsNotAsked > 0) {
        out << "  (segments " << summary.segments.back().segment + 1 << " to " << summary.opened.segmentCount
            << " not asked)\n";
    }

    out << "\nOvertimes (" << summary.opened.overtimeCount << ")\n";
    if (!summary.overtimes.empty()) {
        const std::vector<size_t> widths = {10, 13, 7, 15, 14};
        out << Columns({"overtimeNo", "overtimeCount", "segment", "videoFieldCount", "fileFieldCount"}, widths);
        for (const OvertimeSummary& o : summary.overtimes) {
            if (!o.error.empty()) {
                out << Columns({std::to_string(o.overtimeNo), "(cannot be read: " + o.error + ")"}, {widths[0], 0});
                continue;
            }
            out << Columns({std::to_string(o.overtimeNo), std::to_string(o.overtimeCount), std::to_string(o.segment),
                            std::to_string(o.videoFieldCount), std::to_string(o.fileFieldCount)},
                           widths);
        }
    }
    if (summary.overtimesNotAsked > 0) {
        out << "  (overtime entries " << summary.overtimes.back().overtimeNo + 1 << " to " << summary.opened.overtimeCount
            << " not asked)\n";
    }
    return out.str();
}

// ordered_json keeps keys in the order they are added, so the order of the statements is the order
// of the output.
nlohmann::ordered_json SummaryJson(const FileSummary& summary)
{
    using json = nlohmann::ordered_json;
    json out = json::object();
    out["file"] = summary.file;
    if (!summary.headerError.empty()) {
        out["header"] = json{{"error", summary.headerError}};
    } else {
        const kivclient::HeaderText& h = summary.header;
        out["header"] = json{{"eyedat_file_name", h.eyedat_file_name},
                             {"version", h.version},
                             {"system_type", h.system_type},
                             {"monocular_or_binocular", h.monocular_or_binocular},
                             {"eyd_or_ehd", h.eyd_or_ehd},
                             {"update_rate", h.update_rate},
                             {"distance_units", h.distance_units},
                             {"angle_units", h.angle_units},
                             {"user_description", h.user_description},
                             {"creation_time", h.creation_time},
                             {"number_of_segments", h.number_of_segments},
                             {"number_of_overtimes", h.number_of_overtimes}};
    }
    if (!summary.videoError.empty()) {
        out["video"] = json{{"error", summary.videoError}};
    } else {
        // Both branches are made json so that the conditional has one type; a missing name becomes
        // null, not an empty text.
        out["video"] = json{{"isCsvFile", summary.video.isCsvFile},
                            {"videoFile", summary.video.videoFile ? json(*summary.video.videoFile) : json(nullptr)},
                            {"startRecord", summary.video.startRecord}};
    }
    // These counts come from the OpenedFile, not from the header query, so they are given even
    // when the header cannot be read.
    out["segmentCount"] = summary.opened.segmentCount;
    out["itemCount"] = summary.opened.itemCount;
    out["overtimeCount"] = summary.opened.overtimeCount;
    out["items"] = summary.opened.items;
    // Started as an array because a default json value is null: a file without segments then gives
    // [] and not null.
    json segments = json::array();
    for (const SegmentSummary& s : summary.segments) {
        // A failed entry gets only its number and error, without zeros that could pass for values
        // read.
        if (!s.error.empty()) {
            segments.push_back(json{{"segment", s.segment}, {"error", s.error}});
            continue;
        }
        segments.push_back(json{{"segment", s.segment},
                                {"numberDataRecords", s.numberDataRecords},
                                {"startTime", s.startTime},
                                {"stopTime", s.stopTime},
                                {"startVideoAnnotationCount", s.startVideoAnnotationCount},
                                {"startVideoAnnotationCountRightEye", s.startVideoAnnotationCountRightEye}});
    }
    out["segments"] = segments;
    if (summary.segmentsNotAsked > 0) out["segmentsNotAsked"] = summary.segmentsNotAsked;
    json overtimes = json::array();
    for (const OvertimeSummary& o : summary.overtimes) {
        if (!o.error.empty()) {
            overtimes.push_back(json{{"overtimeNo", o.overtimeNo}, {"error", o.error}});
            continue;
        }
        overtimes.push_back(json{{"overtimeNo", o.overtimeNo},
                                 {"overtimeCount", o.overtimeCount},
                                 {"segment", o.segment},
                                 {"videoFieldCount", o.videoFieldCount},
                                 {"fileFieldCount", o.fileFieldCount}});
    }
    out["overtimes"] = overtimes;
    // The key is left out when nothing was skipped, so a reader of the JSON has to take its
    // absence as 0.
    if (summary.overtimesNotAsked > 0) out["overtimesNotAsked"] = summary.overtimesNotAsked;
    return out;
}

}  // namespace kivfile
