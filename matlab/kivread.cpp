// kivread: a data file read into MATLAB or Octave through the MEX interface both share.
//
//   s = kivread(file, 'segment', 1, 'from', 0, 'to', 1000, 'timeFormat', 'new')
//
// The function is a client of IKIVFile like the command kivfile: it reaches the file object the
// same way (client/server_connection), reads by the client layer's window rule and time base, and
// reports failures with the client layer's context. kivread.m documents what it returns.
//
// Everything is read into C++ containers first; only then are the MATLAB arrays made, after the
// file object and the module are released, because an error raised through mexErrMsgIdAndTxt
// does not return.
#include <KIVFileLib2.h>

#include <mex.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client_failure.h"
#include "column_keys.h"
#include "column_read.h"
#include "header_text.h"
#include "record_window.h"
#include "recording.h"
#include "recording_events.h"
#include "server_connection.h"

// The library folder of an installed kivread.mex, relative to its own folder (given unquoted,
// since mkoctfile hands its options to a shell).
#ifndef KIVREAD_LIBRARY_FOLDER
#define KIVREAD_LIBRARY_FOLDER ../..
#endif
#define KIVREAD_TEXT(x) KIVREAD_TEXT_OF(x)
#define KIVREAD_TEXT_OF(x) #x

namespace {

// What the caller gets as the error's identifier and message.
struct Refusal {
    const char* id;
    std::string text;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* kUsage = "kivfile:usage";
constexpr const char* kOpen = "kivfile:open";
constexpr const char* kRead = "kivfile:read";
constexpr const char* kDamaged = "kivfile:damaged";

// Octave puts the function's name before the message of an error or warning a MEX function
// raises; MATLAB names the function apart from the message.
#if defined(MATLAB_MEX_FILE)
constexpr const char* kPrefix = "kivread: ";
#else
constexpr const char* kPrefix = "";
#endif

using kivclient::Utf16;
using kivclient::Utf8;

// ---- the arguments --------------------------------------------------------------------------

struct Options {
    std::u16string path;
    std::string pathText;
    kivclient::Window window;
    bool newTimeFormat = false;
    std::optional<double> rate;
    bool recordingTime = false;
    bool lostRows = false;
    bool invalidMissing = false;
    bool keep = false;
    std::string module;
};

// A char row vector's text (UTF-8 in Octave, the MEX API's conversion in MATLAB).
std::optional<std::string> TextArgument(const mxArray* value)
{
    if (!mxIsChar(value) || (mxGetM(value) > 1)) return std::nullopt;
    char* text = mxArrayToString(value);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    mxFree(text);
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "a text", "a 2x3 double array" for the messages.
std::string Described(const mxArray* value)
{
    if (mxIsChar(value)) {
        if (auto text = TextArgument(value)) return "'" + *text + "'";
    }
    std::string shape = std::to_string(mxGetM(value)) + "x" + std::to_string(mxGetN(value));
    if (mxGetNumberOfElements(value) == 1 && (mxIsNumeric(value) || mxIsLogical(value)) && !mxIsComplex(value)) {
        const double number = mxGetScalar(value);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", number);
        return buffer;
    }
    return "a " + shape + " " + mxGetClassName(value) + " value";
}

// A real scalar that is a whole number in [low, high].
LONG WholeNumber(const std::string& name, const mxArray* value, const std::string& what, LONG low)
{
    const std::string expected = "'" + name + "' takes " + what + ", a whole number from " + std::to_string(low) +
                                 " to 2147483647, got " + Described(value);
    if (!(mxIsNumeric(value) || mxIsLogical(value)) || mxIsComplex(value) || mxGetNumberOfElements(value) != 1) {
        throw UsageError(expected);
    }
    const double number = mxGetScalar(value);
    if (!std::isfinite(number) || number != std::floor(number) || number < low ||
        number > static_cast<double>(std::numeric_limits<LONG>::max())) {
        throw UsageError(expected);
    }
    return static_cast<LONG>(number);
}

std::string Word(const std::string& name, const mxArray* value, const std::vector<std::string>& words)
{
    std::string list;
    for (size_t i = 0; i < words.size(); ++i) list += (i == 0 ? "'" : i + 1 == words.size() ? " or '" : ", '") + words[i] + "'";
    const auto text = TextArgument(value);
    if (text) {
        const std::string word = Lower(*text);
        if (std::find(words.begin(), words.end(), word) != words.end()) return word;
    }
    throw UsageError("'" + name + "' takes " + list + ", got " + Described(value));
}

bool Flag(const std::string& name, const mxArray* value)
{
    if ((mxIsLogical(value) || mxIsNumeric(value)) && !mxIsComplex(value) && mxGetNumberOfElements(value) == 1) {
        const double number = mxGetScalar(value);
        if (number == 0 || number == 1) return number == 1;
    }
    throw UsageError("'" + name + "' takes true or false, got " + Described(value));
}

Options ParseArguments(int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1) throw UsageError("a file name is required: s = kivread(file, 'name', value, ...); see help kivread");
    Options options;
    const auto path = TextArgument(prhs[0]);
    if (!path || path->empty()) throw UsageError("the file name must be a text, got " + Described(prhs[0]));
    options.pathText = *path;
    options.path = Utf16(*path);
    if ((nrhs - 1) % 2 != 0) throw UsageError("the options come in pairs of a name and a value; see help kivread");
    for (int i = 1; i + 1 < nrhs; i += 2) {
        const auto given = TextArgument(prhs[i]);
        if (!given) throw UsageError("an option name must be a text, got " + Described(prhs[i]));
        const std::string name = Lower(*given);
        const mxArray* value = prhs[i + 1];
        if (name == "segment") {
            options.window.segment = WholeNumber("segment", value, "a segment number", 1);
        } else if (name == "from") {
            // A time before the segment's start (below 0 too) begins with its first record.
            options.window.startMs = WholeNumber("from", value, "a time in milliseconds", std::numeric_limits<LONG>::min());
        } else if (name == "to") {
            options.window.endMs = WholeNumber("to", value, "a time in milliseconds", std::numeric_limits<LONG>::min());
        } else if (name == "timeformat") {
            options.newTimeFormat = Word("timeFormat", value, {"old", "new"}) == "new";
        } else if (name == "rate") {
            if (!mxIsNumeric(value) || mxIsComplex(value) || mxGetNumberOfElements(value) != 1 ||
                !std::isfinite(mxGetScalar(value)) || !(mxGetScalar(value) > 0)) {
                throw UsageError("'rate' takes a record rate in hertz, a number above 0, got " + Described(value));
            }
            options.rate = mxGetScalar(value);
        } else if (name == "recordingtime") {
            options.recordingTime = Flag("recordingTime", value);
        } else if (name == "lost") {
            options.lostRows = Word("lost", value, {"drop", "nan"}) == "nan";
        } else if (name == "invalid") {
            options.invalidMissing = Word("invalid", value, {"keep", "nan"}) == "nan";
        } else if (name == "errors") {
            options.keep = Word("errors", value, {"raise", "keep"}) == "keep";
        } else if (name == "module") {
            const auto module = TextArgument(value);
            if (!module || module->empty()) throw UsageError("'module' takes the path of the module, got " + Described(value));
            options.module = *module;
        } else {
            throw UsageError("'" + *given +
                             "' is not an option; the options are 'segment', 'from', 'to', 'timeFormat', 'rate', "
                             "'lost', 'invalid', 'recordingTime', 'errors' and 'module'");
        }
    }
    return options;
}

// ---- what is read ---------------------------------------------------------------------------

struct Table {
    kivclient::HeaderText header;
    std::vector<std::u16string> items;
    std::vector<kivclient::SegmentInfo> segments;
    std::vector<kivclient::OvertimeInfo> overtimes;
    kivclient::ColumnsRead read;
    std::vector<int> cover;  // per item, its recognition item with invalid='nan', else -1
    std::vector<kivclient::Event> events;
    std::vector<std::string> warnings;  // what could not be read, for kivfile:damaged warnings
};

class OpenFileCloser {
public:
    explicit OpenFileCloser(IKIVFile* file) : m_file(file) {}
    ~OpenFileCloser() { m_file->CloseFile(); }
    OpenFileCloser(const OpenFileCloser&) = delete;
    OpenFileCloser& operator=(const OpenFileCloser&) = delete;

private:
    IKIVFile* m_file;
};

Table Read(const Options& options)
{
    kivclient::ModuleSearch search;
    search.libraryFolder = KIVREAD_TEXT(KIVREAD_LIBRARY_FOLDER);
    search.namingOption = "the option 'module'";
    kivclient::ServerConnection server(search);
    if (!server.Connect(options.module)) throw kivclient::Failure(kivclient::FailureKind::Unopenable, [&] {
            kivclient::FailureContext context;
            context.path = options.path;
            context.operation = "CoCreateInstance";
            context.reason = Utf16(server.error());
            return context;
        }());

    kivclient::OpenOptions open;
    open.newTimeFormat = options.newTimeFormat;
    open.rate = options.rate;
    kivclient::Recording recording(server.file(), options.path, open);
    OpenFileCloser closer(server.file());

    Table table;
    if (const HRESULT hr = kivclient::ReadHeader(recording.File(), table.header); FAILED(hr)) {
        recording.Fail("GetFileInfo", hr);
    }
    table.items = recording.Items();
    // A segment or overtime entry that cannot be read ends its list with a warning; the
    // records are read as the window and 'errors' say (a window in the segments before a
    // damaged one reads as from a sound file, as kivfile export reads it).
    try {
        for (LONG s = 1; s <= recording.SegmentCount(); ++s) table.segments.push_back(recording.Segment(s));
    } catch (const kivclient::Failure& failure) {
        table.warnings.push_back(std::string(failure.what()) + "; segments holds the segments before it");
    }
    try {
        for (LONG n = 1; n <= recording.OvertimeCount(); ++n) table.overtimes.push_back(recording.Overtime(n));
    } catch (const kivclient::Failure& failure) {
        table.warnings.push_back(std::string(failure.what()) + "; overtimes holds the entries before it");
    }
    if (options.window.segment && *options.window.segment > recording.SegmentCount()) {
        throw UsageError("'segment': " +
                         Utf8(kivclient::NoSuchSegmentReason(*options.window.segment, recording.SegmentCount())));
    }

    kivclient::ColumnReadOptions read;
    read.lostRows = options.lostRows;
    read.invalidMissing = options.invalidMissing;
    read.keep = options.keep;
    table.read = kivclient::ReadColumns(recording, options.window, read);
    if (table.read.failure) {
        table.warnings.push_back(std::string(table.read.failure->what()) + "; the records before it are returned");
    }
    table.cover = options.invalidMissing ? kivclient::RecognitionCover(table.items)
                                         : std::vector<int>(table.items.size(), -1);
    // The events of the same window (a failure there is the one the read met).
    const kivclient::EventsRead events = kivclient::ReadEvents(recording, options.window, options.keep);
    table.events = events.events;
    return table;
}

// ---- the MATLAB arrays ----------------------------------------------------------------------

// A char row vector of a text: UTF-16 code units in MATLAB, whose characters are 16 bits wide;
// UTF-8 in Octave, whose char arrays hold bytes.
mxArray* MxText(const std::u16string& text)
{
#if defined(MATLAB_MEX_FILE)
    const mwSize shape[2] = {1, static_cast<mwSize>(text.size())};
    mxArray* out = mxCreateCharArray(2, shape);
    std::copy(text.begin(), text.end(), mxGetChars(out));
    return out;
#else
    const std::string bytes = Utf8(text);
    const mwSize shape[2] = {1, static_cast<mwSize>(bytes.size())};
    mxArray* out = mxCreateCharArray(2, shape);
    mxChar* chars = mxGetChars(out);
    for (size_t i = 0; i < bytes.size(); ++i) chars[i] = static_cast<mxChar>(bytes[i]);
    return out;
#endif
}

mxArray* MxNumber(double value) { return mxCreateDoubleScalar(value); }

// A cell column of texts.
mxArray* MxTexts(const std::vector<std::u16string>& texts, bool row = false)
{
    mxArray* cell = row ? mxCreateCellMatrix(1, texts.size()) : mxCreateCellMatrix(texts.size(), 1);
    for (size_t i = 0; i < texts.size(); ++i) mxSetCell(cell, i, MxText(texts[i]));
    return cell;
}

template <typename T>
mxArray* MxNumbers(mxClassID type, const std::vector<double>& numbers)
{
    mxArray* out = mxCreateNumericMatrix(numbers.size(), 1, type, mxREAL);
    T* data = static_cast<T*>(mxGetData(out));
    for (size_t i = 0; i < numbers.size(); ++i) data[i] = static_cast<T>(numbers[i]);
    return out;
}

mxArray* MxLogicals(const std::vector<double>& numbers)
{
    mxArray* out = mxCreateLogicalMatrix(numbers.size(), 1);
    mxLogical* data = mxGetLogicals(out);
    for (size_t i = 0; i < numbers.size(); ++i) data[i] = numbers[i] != 0;
    return out;
}

// A column in its stored type; asDouble gives an integer column as double (NaN where missing).
mxArray* MxColumn(const kivclient::ItemColumn& column, size_t rows, bool asDouble = false)
{
    if (asDouble && column.vt != VT_BSTR && column.vt != VT_BOOL) {
        std::vector<double> numbers = column.numbers;
        for (size_t i = 0; i < numbers.size() && i < column.missing.size(); ++i) {
            if (column.missing[i] != 0) numbers[i] = std::numeric_limits<double>::quiet_NaN();
        }
        return MxNumbers<double>(mxDOUBLE_CLASS, numbers);
    }
    switch (column.vt) {
    case VT_I1: return MxNumbers<int8_t>(mxINT8_CLASS, column.numbers);
    case VT_UI1: return MxNumbers<uint8_t>(mxUINT8_CLASS, column.numbers);
    case VT_I2: return MxNumbers<int16_t>(mxINT16_CLASS, column.numbers);
    case VT_UI2: return MxNumbers<uint16_t>(mxUINT16_CLASS, column.numbers);
    case VT_I4: return MxNumbers<int32_t>(mxINT32_CLASS, column.numbers);
    case VT_UI4: return MxNumbers<uint32_t>(mxUINT32_CLASS, column.numbers);
    case VT_R4: return MxNumbers<float>(mxSINGLE_CLASS, column.numbers);
    case VT_R8: return MxNumbers<double>(mxDOUBLE_CLASS, column.numbers);
    case VT_BOOL: return MxLogicals(column.numbers);
    case VT_BSTR: return MxTexts(column.texts);
    default: return mxCreateDoubleMatrix(rows, 1, mxREAL);
    }
}

mxArray* MxStruct(const std::vector<std::string>& names, mwSize rows = 1)
{
    std::vector<const char*> fields;
    for (const std::string& name : names) fields.push_back(name.c_str());
    return mxCreateStructMatrix(rows, 1, static_cast<int>(fields.size()), fields.data());
}

mxArray* MxEvents(const std::vector<kivclient::Event>& events)
{
    std::vector<double> onset, duration, value, segment, record;
    std::vector<std::u16string> kind, text, channel;
    for (const kivclient::Event& e : events) {
        onset.push_back(e.onset);
        duration.push_back(e.duration);
        value.push_back(e.number ? static_cast<double>(*e.number) : std::numeric_limits<double>::quiet_NaN());
        segment.push_back(e.segment);
        record.push_back(static_cast<double>(e.record));
        kind.push_back(Utf16(e.kind));
        text.push_back(e.text);
        channel.push_back(e.channel);
    }
    mxArray* out = MxStruct({"onset", "duration", "kind", "value", "text", "channel", "segment", "record"});
    mxSetField(out, 0, "onset", MxNumbers<double>(mxDOUBLE_CLASS, onset));
    mxSetField(out, 0, "duration", MxNumbers<double>(mxDOUBLE_CLASS, duration));
    mxSetField(out, 0, "kind", MxTexts(kind));
    mxSetField(out, 0, "value", MxNumbers<double>(mxDOUBLE_CLASS, value));
    mxSetField(out, 0, "text", MxTexts(text));
    mxSetField(out, 0, "channel", MxTexts(channel));
    mxSetField(out, 0, "segment", MxNumbers<double>(mxDOUBLE_CLASS, segment));
    mxSetField(out, 0, "record", MxNumbers<double>(mxDOUBLE_CLASS, record));
    return out;
}

// A valid field name of a column key: every character that is not a letter, digit or
// underscore becomes '_', a name that does not begin with a letter gets an 'x' before it, and
// it is cut to 63 characters; one already taken gets '_1', '_2', ... (the first that is free).
std::string FieldName(const std::string& key, std::set<std::string>& taken)
{
    std::string name;
    for (unsigned char c : key) name += std::isalnum(c) != 0 || c == '_' ? static_cast<char>(c) : '_';
    if (name.empty() || std::isalpha(static_cast<unsigned char>(name[0])) == 0) name = "x" + name;
    constexpr size_t kLongest = 63;
    if (name.size() > kLongest) name.resize(kLongest);
    std::string chosen = name;
    for (int n = 1; taken.count(chosen) != 0; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        chosen = name.substr(0, std::min(name.size(), kLongest - suffix.size())) + suffix;
    }
    taken.insert(chosen);
    return chosen;
}

mxArray* MxHeader(const kivclient::HeaderText& h)
{
    mxArray* out = MxStruct({"eyedat_file_name", "version", "system_type", "monocular_or_binocular", "eyd_or_ehd",
                             "update_rate", "distance_units", "angle_units", "user_description", "creation_time",
                             "number_of_segments", "number_of_overtimes"});
    mxSetField(out, 0, "eyedat_file_name", MxText(Utf16(h.eyedat_file_name)));
    mxSetField(out, 0, "version", MxNumber(h.version));
    mxSetField(out, 0, "system_type", MxText(Utf16(h.system_type)));
    mxSetField(out, 0, "monocular_or_binocular", MxText(Utf16(h.monocular_or_binocular)));
    mxSetField(out, 0, "eyd_or_ehd", MxText(Utf16(h.eyd_or_ehd)));
    mxSetField(out, 0, "update_rate", MxNumber(h.update_rate));
    mxSetField(out, 0, "distance_units", MxText(Utf16(h.distance_units)));
    mxSetField(out, 0, "angle_units", MxText(Utf16(h.angle_units)));
    mxSetField(out, 0, "user_description", MxText(Utf16(h.user_description)));
    mxSetField(out, 0, "creation_time", MxText(Utf16(h.creation_time)));
    mxSetField(out, 0, "number_of_segments", MxNumber(h.number_of_segments));
    mxSetField(out, 0, "number_of_overtimes", MxNumber(h.number_of_overtimes));
    return out;
}

mxArray* MxSegments(const std::vector<kivclient::SegmentInfo>& segments)
{
    mxArray* out = MxStruct({"segment", "numberDataRecords", "startTime", "stopTime", "startVideoAnnotationCount",
                             "startVideoAnnotationCountRightEye"},
                            segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const kivclient::SegmentInfo& s = segments[i];
        mxSetField(out, i, "segment", MxNumber(s.segment));
        mxSetField(out, i, "numberDataRecords", MxNumber(s.numberDataRecords));
        mxSetField(out, i, "startTime", MxNumber(s.startTime));
        mxSetField(out, i, "stopTime", MxNumber(s.stopTime));
        mxSetField(out, i, "startVideoAnnotationCount", MxNumber(s.startVideoAnnotationCount));
        mxSetField(out, i, "startVideoAnnotationCountRightEye", MxNumber(s.startVideoAnnotationCountRightEye));
    }
    return out;
}

mxArray* MxOvertimes(const std::vector<kivclient::OvertimeInfo>& overtimes)
{
    mxArray* out = MxStruct({"overtimeNo", "overtimeCount", "segment", "videoFieldCount", "fileFieldCount"},
                            overtimes.size());
    for (size_t i = 0; i < overtimes.size(); ++i) {
        const kivclient::OvertimeInfo& o = overtimes[i];
        mxSetField(out, i, "overtimeNo", MxNumber(o.overtimeNo));
        mxSetField(out, i, "overtimeCount", MxNumber(o.overtimeCount));
        mxSetField(out, i, "segment", MxNumber(o.segment));
        mxSetField(out, i, "videoFieldCount", MxNumber(o.videoFieldCount));
        mxSetField(out, i, "fileFieldCount", MxNumber(o.fileFieldCount));
    }
    return out;
}

mxArray* MxResult(const Table& table, const Options& options)
{
    // The names of the data's fields: the extra columns first, so that an item of the same
    // name is the one renamed.
    std::set<std::string> taken;
    std::vector<std::string> extras;
    extras.push_back(FieldName("lost", taken));
    if (options.recordingTime) extras.push_back(FieldName("recording_time", taken));
    std::vector<std::string> fields;
    std::vector<std::u16string> fieldTexts;
    for (const std::u16string& key : kivclient::ColumnKeys(table.items)) {
        fields.push_back(FieldName(Utf8(key), taken));
        fieldTexts.push_back(Utf16(fields.back()));
    }
    std::vector<std::string> all = fields;
    all.insert(all.end(), extras.begin(), extras.end());
    mxArray* data = MxStruct(all);
    const kivclient::ColumnsRead& read = table.read;
    for (size_t i = 0; i < fields.size(); ++i) {
        // An integer item becomes double where NaN must mark its missing values: with lost='nan'
        // every one (its type then does not depend on whether the window lost a field), with
        // invalid='nan' an eye's gaze and pupil items.
        const bool integer = !read.columns[i].IsFloat() && read.columns[i].vt != VT_BSTR && read.columns[i].vt != VT_BOOL;
        const bool asDouble = (options.lostRows && integer) || (i < table.cover.size() && table.cover[i] >= 0);
        mxSetField(data, 0, fields[i].c_str(), MxColumn(read.columns[i], read.rows, asDouble));
    }
    mxSetField(data, 0, "lost", MxLogicals(std::vector<double>(read.lost.begin(), read.lost.end())));
    if (options.recordingTime) mxSetField(data, 0, "recording_time", MxNumbers<double>(mxDOUBLE_CLASS, read.times));

    mxArray* out = MxStruct({"file", "header", "items", "columns", "segments", "overtimes", "events", "data"});
    mxSetField(out, 0, "file", MxText(options.path));
    mxSetField(out, 0, "header", MxHeader(table.header));
    mxSetField(out, 0, "items", MxTexts(table.items, true));
    mxSetField(out, 0, "columns", MxTexts(fieldTexts, true));
    mxSetField(out, 0, "segments", MxSegments(table.segments));
    mxSetField(out, 0, "overtimes", MxOvertimes(table.overtimes));
    mxSetField(out, 0, "events", MxEvents(table.events));
    mxSetField(out, 0, "data", data);
    return out;
}

const char* IdentifierOf(kivclient::FailureKind kind)
{
    switch (kind) {
    case kivclient::FailureKind::Usage: return kUsage;
    case kivclient::FailureKind::Missing:
    case kivclient::FailureKind::Directory:
    case kivclient::FailureKind::NoPermission:
    case kivclient::FailureKind::Unopenable: return kOpen;
    case kivclient::FailureKind::Damaged:
    case kivclient::FailureKind::Library: return kRead;
    }
    return kRead;
}

// The read, or the refusal to raise once every C++ object of the read is gone.
std::optional<Refusal> Run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], std::vector<std::string>& warnings)
{
    try {
        if (nlhs > 1) throw UsageError("kivread returns one value, a struct");
        const Options options = ParseArguments(nrhs, prhs);
        const Table table = Read(options);
        for (const std::string& warning : table.warnings) warnings.push_back(kPrefix + warning);
        plhs[0] = MxResult(table, options);
        return std::nullopt;
    } catch (const kivclient::Failure& failure) {
        return Refusal{IdentifierOf(failure.Kind()), std::string(kPrefix) + failure.what()};
    } catch (const UsageError& error) {
        return Refusal{kUsage, std::string(kPrefix) + error.what()};
    } catch (const std::bad_alloc&) {
        return Refusal{kRead, std::string(kPrefix) + "out of memory"};
    } catch (const std::exception& error) {
        return Refusal{kRead, std::string(kPrefix) + error.what()};
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // Static, so that nothing is left to destroy when the error does not return.
    static std::string message;
    static std::string identifier;
    static std::vector<std::string> warnings;
    warnings.clear();
    {
        std::optional<Refusal> refusal = Run(nlhs, plhs, nrhs, prhs, warnings);
        if (refusal) {
            identifier = refusal->id;
            message = std::move(refusal->text);
        } else {
            identifier.clear();
        }
    }
    if (!identifier.empty()) mexErrMsgIdAndTxt(identifier.c_str(), "%s", message.c_str());
    // A warning made an error by the caller (warning('error', 'kivfile:damaged')) does not return either.
    for (const std::string& warning : warnings) mexWarnMsgIdAndTxt(kDamaged, "%s", warning.c_str());
}
