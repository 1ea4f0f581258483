// The package's entry points from R: each takes the checked arguments as a named list, reads
// through the reading side (which throws nothing), and only then makes the R values, so that an
// R error raised here never passes over an open file object.
#include <cpp11.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "recording_data.h"

using namespace cpp11::literals;

namespace kivr {
namespace {

// ---- the arguments ----

std::optional<int32_t> OptionalInt(SEXP value)
{
    // NULL has to be caught before the conversion, because as_cpp wants exactly one value and
    // throws on anything else.
    if (Rf_isNull(value)) return std::nullopt;
    return cpp11::as_cpp<int>(value);
}

std::optional<double> OptionalDouble(SEXP value)
{
    if (Rf_isNull(value)) return std::nullopt;
    return cpp11::as_cpp<double>(value);
}

// NULL and "" become the same empty string; for the module that means the usual search.
std::string Text(SEXP value) { return Rf_isNull(value) ? std::string() : cpp11::as_cpp<std::string>(value); }

// Segment, times and rate may be NULL and then stay unset, while the four flags must each be a
// single logical. A wrong type throws here, before any file is opened.
Request RequestOf(cpp11::list args)
{
    Request request;
    request.path = Text(args["path"]);
    request.module = Text(args["module"]);
    request.segment = OptionalInt(args["segment"]);
    request.fromMs = OptionalInt(args["from_ms"]);
    request.toMs = OptionalInt(args["to_ms"]);
    request.newTimeFormat = cpp11::as_cpp<bool>(args["new_time_format"]);
    request.rate = OptionalDouble(args["rate"]);
    request.lostRows = cpp11::as_cpp<bool>(args["lost_rows"]);
    request.invalidMissing = cpp11::as_cpp<bool>(args["invalid_na"]);
    request.keep = cpp11::as_cpp<bool>(args["keep"]);
    return request;
}

// ---- the values ----

cpp11::r_string TextOrNa(const std::string& text, bool na)
{
    return na ? cpp11::r_string(NA_STRING) : cpp11::r_string(text);
}

// With emptyIsNa an empty string stands for an absent text and becomes NA; without it, "" is kept
// as it is.
cpp11::writable::strings Texts(const std::vector<std::string>& texts, bool emptyIsNa = false)
{
    cpp11::writable::strings out(static_cast<R_xlen_t>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) out[static_cast<R_xlen_t>(i)] = TextOrNa(texts[i], emptyIsNa && texts[i].empty());
    return out;
}

cpp11::writable::doubles Doubles(const std::vector<double>& numbers)
{
    cpp11::writable::doubles out(static_cast<R_xlen_t>(numbers.size()));
    for (size_t i = 0; i < numbers.size(); ++i) out[static_cast<R_xlen_t>(i)] = numbers[i];
    return out;
}

cpp11::writable::integers Integers(const std::vector<int32_t>& numbers)
{
    cpp11::writable::integers out(static_cast<R_xlen_t>(numbers.size()));
    for (size_t i = 0; i < numbers.size(); ++i) out[static_cast<R_xlen_t>(i)] = numbers[i];
    return out;
}

// Record numbers are integers wherever they fit R's integer, as they do in every file the
// interface can address; a wider one makes the column double rather than lose it.
SEXP WholeNumbers(const std::vector<int64_t>& numbers)
{
    // The lower bound is strict because R reads the smallest 32-bit value as NA. So 2147483647
    // still fits, while a single 2147483648 turns every number of the column into a double. No
    // numbers at all give an empty integer vector.
    bool fits = true;
    for (int64_t n : numbers) fits = fits && n > std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
    if (fits) {
        cpp11::writable::integers out(static_cast<R_xlen_t>(numbers.size()));
        for (size_t i = 0; i < numbers.size(); ++i) out[static_cast<R_xlen_t>(i)] = static_cast<int>(numbers[i]);
        return out;
    }
    cpp11::writable::doubles out(static_cast<R_xlen_t>(numbers.size()));
    for (size_t i = 0; i < numbers.size(); ++i) out[static_cast<R_xlen_t>(i)] = static_cast<double>(numbers[i]);
    return out;
}

// The column's type picks the R vector, and the missing flags pick its NA rows. Numbers arrive as
// doubles whatever the type, and numbers or texts must hold at least rows entries, since they are
// indexed without a check; the grid read resizes them to that length. A row beyond the end of the
// flags counts as present.
SEXP ColumnValues(const Column& column, size_t rows)
{
    const R_xlen_t n = static_cast<R_xlen_t>(rows);
    auto missing = [&](size_t row) { return row < column.missing.size() && column.missing[row] != 0; };
    switch (column.type) {
    case ColumnType::Integer: {
        cpp11::writable::integers out(n);
        // The cast loses nothing: the grid read gives this type only to integers of at most 32
        // bits, and makes the column double if a present value equals the one R uses for NA.
        for (size_t i = 0; i < rows; ++i) out[static_cast<R_xlen_t>(i)] = missing(i) ? NA_INTEGER : static_cast<int>(column.numbers[i]);
        return out;
    }
    case ColumnType::Double: {
        cpp11::writable::doubles out(n);
        for (size_t i = 0; i < rows; ++i) out[static_cast<R_xlen_t>(i)] = missing(i) ? NA_REAL : column.numbers[i];
        return out;
    }
    case ColumnType::Logical: {
        cpp11::writable::logicals out(n);
        for (size_t i = 0; i < rows; ++i) {
            // Any number other than 0 is TRUE, so 1 and -1 read alike.
            out[static_cast<R_xlen_t>(i)] = missing(i) ? cpp11::na<cpp11::r_bool>() : cpp11::r_bool(column.numbers[i] != 0);
        }
        return out;
    }
    case ColumnType::Text: {
        cpp11::writable::strings out(n);
        // Only the missing flag makes NA here; an empty text that is present stays "".
        for (size_t i = 0; i < rows; ++i) out[static_cast<R_xlen_t>(i)] = TextOrNa(column.texts[i], missing(i));
        return out;
    }
    case ColumnType::Unknown: break;
    }
    // No record gave the item a type: a column of NA.
    cpp11::writable::logicals out(n);
    // R does not clear a newly allocated logical vector, so each element must be set.
    for (R_xlen_t i = 0; i < n; ++i) out[i] = cpp11::na<cpp11::r_bool>();
    return out;
}

// Numbers that are not known become NA of the type the field otherwise has, so a field's type does
// not depend on the failure. The hresult goes out as a double because failure codes have the top
// bit set: 0x80004005 is 2147500037, above R's largest integer, 2147483647.
cpp11::writable::list FailureList(const FailureData& f)
{
    return cpp11::writable::list({
        "class"_nm = f.kind,
        "message"_nm = f.message,
        "path"_nm = f.path,
        "operation"_nm = f.operation,
        "segment"_nm = f.segment ? *f.segment : NA_INTEGER,
        "record"_nm = f.record ? static_cast<double>(*f.record) : NA_REAL,
        "overtime"_nm = f.overtime ? *f.overtime : NA_INTEGER,
        "hresult"_nm = static_cast<double>(f.hresult),
        "reason"_nm = f.reason,
    });
}

// What every entry returns: the value, the failure that stopped the read (or NULL), and the
// damage kept with errors = "keep".
cpp11::writable::list Result(SEXP value, const Outcome& outcome)
{
    // With no damage this is an empty list, not NULL, so its length can be taken directly.
    cpp11::writable::list damage(static_cast<R_xlen_t>(outcome.damage.size()));
    for (size_t i = 0; i < outcome.damage.size(); ++i) damage[static_cast<R_xlen_t>(i)] = FailureList(outcome.damage[i]);
    SEXP failure = outcome.failure ? static_cast<SEXP>(FailureList(*outcome.failure)) : R_NilValue;
    return cpp11::writable::list({"value"_nm = value, "failure"_nm = failure, "damage"_nm = damage});
}

// Each column is made with the same grid.rows, so all have equal length. The result is a plain
// named list, with no data frame class or row names.
SEXP GridValue(const GridData& grid)
{
    cpp11::writable::list columns(static_cast<R_xlen_t>(grid.columns.size()));
    std::vector<std::string> names;
    for (size_t i = 0; i < grid.columns.size(); ++i) {
        columns[static_cast<R_xlen_t>(i)] = ColumnValues(grid.columns[i], grid.rows);
        names.push_back(grid.columns[i].name);
    }
    columns.names() = Texts(names);
    return columns;
}

SEXP EventsValue(const EventData& e)
{
    cpp11::writable::doubles value(static_cast<R_xlen_t>(e.value.size()));
    for (size_t i = 0; i < e.value.size(); ++i) {
        // An event without a value gets NA. Doubles hold the 64-bit values exactly up to 2^53 in
        // size.
        value[static_cast<R_xlen_t>(i)] = e.value[i] ? static_cast<double>(*e.value[i]) : NA_REAL;
    }
    return cpp11::writable::list({
        "onset"_nm = Doubles(e.onset),
        "duration"_nm = Doubles(e.duration),
        "kind"_nm = Texts(e.kind),
        "value"_nm = value,
        "text"_nm = Texts(e.text, true),
        "channel"_nm = Texts(e.channel, true),
        "segment"_nm = Integers(e.segment),
        "record"_nm = WholeNumbers(e.record),
    });
}

// Texts the header leaves empty come out as "", not NA.
SEXP HeaderValue(const HeaderData& h)
{
    return cpp11::writable::list({
        "eyedat_file_name"_nm = h.eyedat_file_name,
        "version"_nm = h.version,
        "system_type"_nm = h.system_type,
        "monocular_or_binocular"_nm = h.monocular_or_binocular,
        "eyd_or_ehd"_nm = h.eyd_or_ehd,
        "update_rate"_nm = h.update_rate,
        "distance_units"_nm = h.distance_units,
        "angle_units"_nm = h.angle_units,
        "user_description"_nm = h.user_description,
        "creation_time"_nm = h.creation_time,
        "number_of_segments"_nm = h.number_of_segments,
        "number_of_overtimes"_nm = h.number_of_overtimes,
    });
}

// Turns the rows into parallel vectors: position i in each belongs to the same segment. Two
// segments of 600 and 300 records give segment 1, 2 and number_data_records 600, 300. No rows give
// zero-length vectors under the same names.
SEXP SegmentsValue(const std::vector<SegmentRow>& rows)
{
    std::vector<int32_t> segment, records, startCount, startCountRight;
    std::vector<double> start, stop;
    for (const SegmentRow& r : rows) {
        segment.push_back(r.segment);
        records.push_back(r.numberDataRecords);
        start.push_back(r.startTime);
        stop.push_back(r.stopTime);
        startCount.push_back(r.startVideoAnnotationCount);
        startCountRight.push_back(r.startVideoAnnotationCountRightEye);
    }
    return cpp11::writable::list({
        "segment"_nm = Integers(segment),
        "number_data_records"_nm = Integers(records),
        "start_time"_nm = Doubles(start),
        "stop_time"_nm = Doubles(stop),
        "start_video_annotation_count"_nm = Integers(startCount),
        "start_video_annotation_count_right_eye"_nm = Integers(startCountRight),
    });
}

SEXP OvertimesValue(const std::vector<OvertimeRow>& rows)
{
    std::vector<int32_t> number, count, segment, video, file;
    for (const OvertimeRow& r : rows) {
        number.push_back(r.overtimeNo);
        count.push_back(r.overtimeCount);
        segment.push_back(r.segment);
        video.push_back(r.videoFieldCount);
        file.push_back(r.fileFieldCount);
    }
    return cpp11::writable::list({
        "overtime_no"_nm = Integers(number),
        "overtime_count"_nm = Integers(count),
        "segment"_nm = Integers(segment),
        "video_field_count"_nm = Integers(video),
        "file_field_count"_nm = Integers(file),
    });
}

}  // namespace
}  // namespace kivr

SEXP KivReadGrid(SEXP args)
{
    // The arguments are converted outside the guarded read, so a bad one surfaces as an R error
    // rather than in the failure element. Once ReadGrid returns, its session is gone and the file
    // closed.
    const kivr::GridData grid = kivr::ReadGrid(kivr::RequestOf(cpp11::list(args)));
    // A grid that was partly filled when the failure came is dropped: the value is NULL.
    return kivr::Result(grid.failure ? R_NilValue : kivr::GridValue(grid), grid);
}

SEXP KivReadEvents(SEXP args)
{
    const kivr::EventData events = kivr::ReadEvents(kivr::RequestOf(cpp11::list(args)));
    return kivr::Result(events.failure ? R_NilValue : kivr::EventsValue(events), events);
}

SEXP KivReadFile(SEXP args)
{
    const kivr::FileData file = kivr::ReadFile(kivr::RequestOf(cpp11::list(args)));
    SEXP value = R_NilValue;
    // Damage that was kept does not set failure, so the value is still built; its segments may
    // then be fewer than the header's number_of_segments.
    if (!file.failure) {
        value = cpp11::writable::list({
            "header"_nm = kivr::HeaderValue(file.header),
            "items"_nm = kivr::Texts(file.items),
            "segments"_nm = kivr::SegmentsValue(file.segments),
            "overtimes"_nm = kivr::OvertimesValue(file.overtimes),
        });
    }
    return kivr::Result(value, file);
}

SEXP KivModule(SEXP module)
{
    // The argument is the module's path itself, not a named list as for the other entries.
    const kivr::ModuleData found = kivr::FindModule(kivr::Text(module));
    return kivr::Result(found.failure ? R_NilValue : static_cast<SEXP>(cpp11::as_sexp(found.source)), found);
}
