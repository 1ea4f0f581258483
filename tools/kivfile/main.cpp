// kivfile: shows what a recorded eye-tracker data file holds and exports its records, as a
// client of the library's IKIVFile interface.
//
//   kivfile info FILE [--json]
//   kivfile events FILE [--format csv|tsv|jsonl] [-o OUT[.gz]] [--segment N] [--from MS] [--to MS]
//                       [--time-format old|new] [--rate HZ]
//   kivfile export FILE [--format csv|tsv|jsonl] [-o OUT[.gz]] [--segment N] [--from MS] [--to MS]
//                       [--time-format old|new] [--rate HZ] [--columns NAME,...] [--bool text|numeric]
//                       [--threads N]
//   kivfile bids FILE --out DIR --subject S --task T [--session X] [--segment N]
//                     [--datatype beh|eeg|ieeg|nirs] [--eye left|right] [--time-format old|new] [--rate HZ]
//                     [--overwrite] [--screen-size W,H] [--screen-resolution W,H] [--screen-distance M]
//                     [--screen-origin ORIGIN]
//   kivfile --version
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "column_keys.h"
#include "bids_export.h"
#include "event_export.h"
#include "exit_status.h"
#include "file_summary.h"
#include "module_version.h"
#include "opened_file.h"
#include "option_values.h"
#include "output_file.h"
#include "output_sink.h"
#include "progress_bar.h"
#include "record_export.h"
#include "record_writers.h"
#include "kiv_file.h"
#include "server_connection.h"
#include "utf_text.h"

namespace kivfile {
namespace {

struct CommonOptions {
    std::string module;
    bool version = false;
};

struct InfoOptions {
    std::string file;
    bool json = false;
};

// The options as given; their values are taken by ExportValues.
struct ExportOptions {
    std::string file;
    std::string format = "csv";
    std::optional<std::string> output;  // none or "-": standard output
    std::optional<std::string> segment;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string timeFormat = "old";
    std::optional<std::string> rate;
    std::optional<std::string> columns;
    std::string booleans = "text";
    std::optional<std::string> threads;
};

struct ExportValues {
    OutputFormat format = OutputFormat::Csv;
    std::optional<LONG> segment;
    std::optional<LONG> fromMs;
    std::optional<LONG> toMs;
    bool newTimeFormat = false;
    std::optional<double> rate;
    std::optional<std::vector<std::string>> columns;
    BooleanStyle booleans = BooleanStyle::Words;
    unsigned threads = 1;
};

constexpr LONG kLargestLong = 2147483647;

int Report(int status, const std::string& message)
{
    std::fprintf(stderr, "kivfile: %s\n", message.c_str());
    return status;
}

// The option values, or the first option whose text is not one; error then says why.
bool TakeExportValues(const ExportOptions& options, ExportValues& values, std::string& error)
{
    if (!WordOption("--format", options.format, {"csv", "tsv", "jsonl"}, error)) return false;
    values.format = options.format == "tsv" ? OutputFormat::Tsv : options.format == "jsonl" ? OutputFormat::Jsonl : OutputFormat::Csv;
    LONG number = 0;
    if (options.segment) {
        if (!WholeNumberOption("--segment", *options.segment, "a segment number", 1, kLargestLong, number, error)) return false;
        values.segment = number;
    }
    if (options.from) {
        if (!WholeNumberOption("--from", *options.from, "a time in milliseconds", 0, kLargestLong, number, error)) return false;
        values.fromMs = number;
    }
    if (options.to) {
        if (!WholeNumberOption("--to", *options.to, "a time in milliseconds", 0, kLargestLong, number, error)) return false;
        values.toMs = number;
    }
    // The window rule refuses a window that ends before it starts.
    try {
        kivclient::WindowRule rule(kivclient::Window{values.segment, values.fromMs, values.toMs}, u"");
    } catch (const kivclient::Failure&) {
        error = "--to must not be before --from";
        return false;
    }
    if (!WordOption("--time-format", options.timeFormat, {"old", "new"}, error)) return false;
    values.newTimeFormat = options.timeFormat == "new";
    if (options.rate) {
        double rate = 0;
        if (!PositiveNumberOption("--rate", *options.rate, "a record rate in hertz", rate, error)) return false;
        values.rate = rate;
    }
    if (!WordOption("--bool", options.booleans, {"text", "numeric"}, error)) return false;
    values.booleans = options.booleans == "numeric" ? BooleanStyle::Numbers : BooleanStyle::Words;
    if (options.columns) {
        std::vector<std::string> names;
        if (!NameListOption("--columns", *options.columns, names, error)) return false;
        values.columns = names;
    }
    values.threads = DefaultExportThreads();
    if (options.threads) {
        if (!WholeNumberOption("--threads", *options.threads, "a thread count", 1, 1024, number, error)) return false;
        values.threads = static_cast<unsigned>(number);
    }
    return true;
}

#ifndef KIVFILE_LIB_FROM_BIN
#define KIVFILE_LIB_FROM_BIN "../lib"
#endif

using kivclient::ServerConnection;
using kivclient::MakeGzipSink;
using kivclient::MakePlainSink;
using kivclient::WantsGzip;

// An installed kivfile finds the module in the library folder beside its own.
kivclient::ModuleSearch ModuleSearch()
{
    kivclient::ModuleSearch search;
    search.libraryFolder = KIVFILE_LIB_FROM_BIN;
    search.namingOption = "--module";
    return search;
}

int Connect(ServerConnection& server, const CommonOptions& common)
{
    if (!server.Connect(common.module)) return Report(kExitNoLibrary, server.error());
    return kExitSuccess;
}

int OpenFile(IKIVFile* file, const std::string& path, OpenedFile& opened)
{
    std::string reason;
    if (!OpenDataFile(file, path, opened, reason)) {
        return Report(kExitUnreadableFile, path + ": cannot open: " + reason);
    }
    return kExitSuccess;
}

// "kivfile 2.12.0" (the version of the module that makes the file objects) and that module.
int RunVersion(const CommonOptions& common)
{
    ServerConnection server(ModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    const std::u16string path = server.ModulePath();
    std::string reason = "the module that made the file object cannot be found";
    const std::string version = path.empty() ? std::string() : kivclient::ModuleVersion(path, reason);
    if (version.empty()) return Report(kExitNoLibrary, (path.empty() ? server.source() : kivutf::ToUtf8(path)) + ": " + reason);
    const std::string text = "kivfile " + version + "\nmodule: " + kivutf::ToUtf8(path) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return Report(kExitOutputFailed, "cannot write to standard output: " + std::string(std::strerror(errno)));
    }
    return kExitSuccess;
}

int RunInfo(const CommonOptions& common, const InfoOptions& options)
{
    ServerConnection server(ModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    OpenedFile opened;
    if (int status = OpenFile(server.file(), options.file, opened); status != kExitSuccess) return status;
    const FileSummary summary = SummariseFile(server.file(), options.file, opened);
    server.file()->CloseFile();

    const std::string text = options.json ? SummaryJson(summary).dump(2, ' ', false,
                                                                      nlohmann::ordered_json::error_handler_t::replace) +
                                                "\n"
                                          : SummaryText(summary);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return Report(kExitOutputFailed, "cannot write to standard output: " + std::string(std::strerror(errno)));
    }
    if (!summary.complete()) {
        return Report(kExitDamagedFile, options.file + ": some of the file's information cannot be read (shown above)");
    }
    return kExitSuccess;
}

// The items that --columns names, looked up among the file's column keys (its item names, a
// repeated one numbered as the Python package numbers it); false with error set for a name
// the file lacks.
bool ChooseColumns(const std::vector<std::string>& wanted, const OpenedFile& opened, ColumnChoice& choice,
                   std::string& error)
{
    const std::vector<std::string> keys = kivclient::ColumnKeys(opened.items);
    for (const std::string& name : wanted) {
        const auto found = std::find(keys.begin(), keys.end(), name);
        if (found == keys.end()) {
            error = "--columns: the file has no item '" + name + "'; its items are " + WordList(keys, " and ");
            return false;
        }
        choice.items.push_back(static_cast<size_t>(found - keys.begin()));
        choice.names.push_back(name);
    }
    return true;
}

// What a read writes: the records (export) or the events (events).
enum class Table { Records, Events };

int UsageError(const std::string& command, const std::string& message);

// Why the last write failed, in the system's words where it gave any.
std::string WriteFailure() { return errno != 0 ? std::strerror(errno) : "the write failed"; }

int RunExport(const CommonOptions& common, const ExportValues& values, const ExportOptions& options, Table table)
{
    const std::string command = table == Table::Events ? "events" : "export";
    ServerConnection server(ModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    IKIVFile* file = server.file();
    // Records are read in bulk from a file object of the tool's own code, made in-process, unless
    // the user named the module to read with.
    ExportReading reading;
    reading.threads = values.threads;
    const char* namedModule = std::getenv(kivclient::kModuleVariable);
    const bool moduleNamed = !common.module.empty() || (namedModule != nullptr && *namedModule != '\0');
    std::unique_ptr<CKIVFile, void (*)(CKIVFile*)> own(nullptr, [](CKIVFile* object) { object->Release(); });
    if (table == Table::Records && !moduleNamed) {
        CKIVFile* made = nullptr;
        if (SUCCEEDED(CKIVFile::Create(&made))) {
            own.reset(made);
            reading.bulk = made;
            file = made;
        }
    }
    kivclient::OpenOptions openOptions;
    openOptions.newTimeFormat = values.newTimeFormat;
    openOptions.rate = values.rate;
    std::optional<kivclient::Recording> recording;
    try {
        recording.emplace(file, kivutf::FileNameToUtf16(options.file), openOptions);
    } catch (const kivclient::Failure& failure) {
        return Report(failure.Kind() == kivclient::FailureKind::Usage ? kExitUsage : kExitUnreadableFile,
                      options.file + ": cannot open: " + kivutf::ToUtf8(failure.Context().reason));
    }
    OpenedFile opened;
    opened.segmentCount = recording->SegmentCount();
    opened.overtimeCount = recording->OvertimeCount();
    opened.itemCount = static_cast<LONG>(recording->Items().size());
    for (const std::u16string& name : recording->Items()) opened.items.push_back(kivutf::ToUtf8(name));
    if (values.segment && *values.segment > opened.segmentCount) {
        file->CloseFile();
        return Report(kExitUsage, options.file + ": there is no segment " + std::to_string(*values.segment) +
                                      " (the file has " + std::to_string(opened.segmentCount) + ")");
    }
    WriterOptions writing;
    writing.booleans = values.booleans;
    if (values.columns) {
        writing.columns = std::make_unique<ColumnChoice>();
        std::string error;
        if (!ChooseColumns(*values.columns, opened, *writing.columns, error)) {
            file->CloseFile();
            return Report(kExitUsage, options.file + ": " + error);
        }
    }

    // The output file is made (under a temporary name) before the read starts, so that a name
    // that cannot be written costs no reading; standard output stays as it is.
    std::unique_ptr<kivclient::OutputFile> output;
    const bool toFile = options.output && *options.output != "-";
    if (toFile) {
        kivclient::InputFiles inputs;
        inputs.Add(options.file);
        kivclient::OutputFileOptions outputOptions;
        outputOptions.inputs = &inputs;
        try {
            output = kivclient::OutputFile::AtPath(*options.output, outputOptions);
        } catch (const kivclient::OutputError& error) {
            file->CloseFile();
            if (error.kind() == kivclient::OutputError::Kind::Usage) return UsageError(command, error.what());
            return Report(kExitOutputFailed, error.what());
        }
    }
    std::FILE* out = toFile ? output->Stream() : stdout;
    const auto sink = toFile && WantsGzip(*options.output) ? MakeGzipSink(out) : MakePlainSink(out);
    kivclient::WatchedSink watched(*sink);
    auto writer = MakeRecordWriter(values.format, watched, std::move(writing));
    const kivclient::Window window{values.segment, values.fromMs, values.toMs};
    const ExportOutcome outcome = table == Table::Events
                                      ? ExportEvents(*recording, window, *writer, watched)
                                      : ExportRecords(*recording, window, *writer, watched, ProgressBar::Wanted(!toFile),
                                                      reading);
    file->CloseFile();
    const std::string shown = toFile ? *options.output : std::string("standard output");
    if (!writer->Finish()) {
        return Report(kExitOutputFailed, shown + ": cannot write: " + WriteFailure() + " (stopped after " +
                                             std::to_string(outcome.records) + " records)");
    }
    if (toFile) {
        // The records before a damaged one are kept, as they are on standard output; only a
        // failed write leaves nothing under the name.
        try {
            output->Commit();
        } catch (const kivclient::OutputError& error) {
            return Report(kExitOutputFailed, error.what());
        }
    }
    if (outcome.status != kExitSuccess) return Report(outcome.status, options.file + ": " + outcome.error);
    return kExitSuccess;
}

int UsageError(const std::string& command, const std::string& message);

struct BidsCommandOptions {
    std::string file;
    std::string out;
    std::string subject;
    std::string task;
    std::optional<std::string> session;
    std::optional<std::string> segment;
    std::string datatype = "beh";
    std::optional<std::string> eye;
    std::string timeFormat = "old";
    std::optional<std::string> rate;
    bool overwrite = false;
    std::optional<std::string> screenSize;
    std::optional<std::string> screenResolution;
    std::optional<std::string> screenDistance;
    std::optional<std::string> screenOrigin;
};

// "W,H": two numbers above 0, as PositiveNumberOption takes each.
bool NumberPairOption(const std::string& option, const std::string& text, const char* what,
                      std::array<double, 2>& pair, std::string& error)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        error = option + " takes " + what + " as two numbers W,H, got '" + text + "'";
        return false;
    }
    return PositiveNumberOption(option, text.substr(0, comma), what, pair[0], error) &&
           PositiveNumberOption(option, text.substr(comma + 1), what, pair[1], error);
}

// The screen the stimuli were shown on, from the bids options. false with error set.
bool TakeScreenOptions(const BidsCommandOptions& options, kivclient::BidsOptions& bids, std::string& error)
{
    std::array<double, 2> pair{};
    if (options.screenSize) {
        if (!NumberPairOption("--screen-size", *options.screenSize, "a width and height in metres", pair, error)) return false;
        bids.screenSize = pair;
    }
    if (options.screenResolution) {
        if (!NumberPairOption("--screen-resolution", *options.screenResolution, "a width and height in pixels", pair,
                              error)) {
            return false;
        }
        bids.screenResolution = pair;
    }
    if (options.screenDistance) {
        double distance = 0;
        if (!PositiveNumberOption("--screen-distance", *options.screenDistance, "a distance in metres", distance, error)) {
            return false;
        }
        bids.screenDistance = distance;
    }
    bids.screenOrigin = options.screenOrigin;
    return true;
}

int RunBids(const CommonOptions& common, const BidsCommandOptions& options)
{
    kivclient::BidsOptions bids;
    bids.outDir = options.out;
    bids.subject = options.subject;
    bids.task = options.task;
    bids.session = options.session;
    bids.datatype = options.datatype;
    std::string error;
    if (options.segment) {
        LONG number = 0;
        if (!WholeNumberOption("--segment", *options.segment, "a segment number", 1, kLargestLong, number, error)) {
            return UsageError("bids", error);
        }
        bids.segment = number;
    }
    if (options.eye) {
        std::string eye = *options.eye;
        if (!WordOption("--eye", eye, {"left", "right"}, error)) return UsageError("bids", error);
        bids.eye = eye;
    }
    if (!WordOption("--datatype", options.datatype, {"beh", "eeg", "ieeg", "nirs"}, error)) {
        return UsageError("bids", error);
    }
    if (!TakeScreenOptions(options, bids, error)) return UsageError("bids", error);
    bids.overwrite = options.overwrite;
    if (!WordOption("--time-format", options.timeFormat, {"old", "new"}, error)) return UsageError("bids", error);
    kivclient::OpenOptions openOptions;
    openOptions.newTimeFormat = options.timeFormat == "new";
    if (options.rate) {
        double rate = 0;
        if (!PositiveNumberOption("--rate", *options.rate, "a record rate in hertz", rate, error)) {
            return UsageError("bids", error);
        }
        openOptions.rate = rate;
    }
    ServerConnection server(ModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    std::optional<kivclient::Recording> recording;
    try {
        recording.emplace(server.file(), kivutf::FileNameToUtf16(options.file), openOptions);
    } catch (const kivclient::Failure& failure) {
        return Report(failure.Kind() == kivclient::FailureKind::Usage ? kExitUsage : kExitUnreadableFile,
                      options.file + ": cannot open: " + kivutf::ToUtf8(failure.Context().reason));
    }
    int status = kExitSuccess;
    try {
        kivclient::WriteBids(*recording, bids);
    } catch (const kivclient::Failure& failure) {
        const bool usage = failure.Kind() == kivclient::FailureKind::Usage;
        const std::u16string place = failure.Place();
        status = usage ? UsageError("bids", kivutf::ToUtf8(failure.Context().reason))
                       : Report(kExitDamagedFile, options.file + ": " +
                                                      (place.empty() ? std::string() : kivutf::ToUtf8(place) + ": ") +
                                                      kivutf::ToUtf8(failure.Context().reason));
    } catch (const kivclient::OutputError& failure) {
        if (failure.kind() == kivclient::OutputError::Kind::Usage) {
            status = UsageError("bids", failure.what());
        } else if (failure.kind() == kivclient::OutputError::Kind::Exists) {
            status = Report(kExitOutputFailed, std::string(failure.what()) + " (--overwrite replaces it); nothing was written");
        } else {
            status = Report(kExitOutputFailed, std::string(failure.what()) + "; nothing was written");
        }
    }
    server.file()->CloseFile();
    return status;
}

// The first argument that is neither an option of kivfile itself nor its value, when it
// names no command: what the user took for a command. An unknown option before it is left
// for the parser to report.
std::optional<std::string> UnknownCommand(int argc, char** argv, const CLI::App& app)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module") {
            ++i;
            continue;
        }
        if (arg.rfind("--module=", 0) == 0 || arg == "--version" || arg == "--help" || arg == "-h") continue;
        if (arg.empty() || arg[0] == '-') return std::nullopt;
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (command->get_name() == arg) return std::nullopt;
        }
        return arg;
    }
    return std::nullopt;
}

std::string CommandList(const CLI::App& app)
{
    std::string list;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        std::string name = command->get_name();
        name.resize(std::max<size_t>(name.size(), 8), ' ');
        list += "\n  " + name + "  " + command->get_description();
    }
    return list;
}

// The parser's message, in words where it has its own shorthand ("--segment: 1 required N
// missing" becomes "--segment takes a value (N), got none").
std::string ParseErrorText(const CLI::ParseError& error)
{
    const std::string text = error.what();
    const size_t colon = text.find(": ");
    const size_t required = text.find(" required ", colon == std::string::npos ? 0 : colon);
    const std::string missing = " missing";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos &&
        required != std::string::npos && text.size() > missing.size() &&
        text.compare(text.size() - missing.size(), missing.size(), missing) == 0) {
        const size_t type = required + std::strlen(" required ");
        return text.substr(0, colon) + " takes a value (" + text.substr(type, text.size() - missing.size() - type) +
               "), got none";
    }
    return text;
}

// The options of a command that reads records: the file, the output and the window.
void AddReadOptions(CLI::App& command, ExportOptions& options)
{
    command.add_option("FILE", options.file, "The data file")->required();
    command.add_option("--format", options.format, "Output form: csv, tsv or jsonl (default csv)")->type_name("FORM");
    command
        .add_option("-o,--output", options.output,
                    "Output file (default standard output); a name ending in .gz is written as gzip")
        ->type_name("OUT");
    command.add_option("--segment", options.segment, "Only this segment (default every segment in turn)")
        ->type_name("N");
    command.add_option("--from", options.from, "Start of the window inside a segment, in milliseconds")
        ->type_name("MS");
    command.add_option("--to", options.to, "End of the window inside a segment, in milliseconds")->type_name("MS");
    command
        .add_option("--time-format", options.timeFormat,
                    "old: \"time\" and \"total_secs\"; new: \"time_secs\" (default old)")
        ->type_name("old|new");
    command.add_option("--rate", options.rate, "The exact record rate in hertz (SetExactUpdateRate)")->type_name("HZ");
}

// The help on standard output; like any other output, one that cannot be written is a failure.
int WriteHelp(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return Report(kExitOutputFailed, "cannot write to standard output: " + WriteFailure());
    }
    return kExitSuccess;
}

// A usage error of the command line: what is wrong, and where the help is.
int UsageError(const std::string& command, const std::string& message)
{
    const std::string name = command.empty() ? "kivfile" : "kivfile " + command;
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", name.c_str(), message.c_str(), name.c_str());
    return kExitUsage;
}

}  // namespace
}  // namespace kivfile

int main(int argc, char** argv)
{
    using namespace kivfile;
    // An interrupted export or BIDS run leaves no half-written file behind.
    kivclient::RemoveTemporariesOnSignals();
    CLI::App app{"Shows and exports the records of eye-tracker data files (Zaltor .eyd/.ehd, Mirvex, Vistrel .csv)",
                 "kivfile"};
    app.require_subcommand(0, 1);
    app.fallthrough();
    CommonOptions common;
    app.add_option("--module", common.module,
                   "The KIVFileLib2 module to load (default: $KIVFILELIB2_MODULE, else the registered "
                   "server, else the module beside kivfile or in ../lib)")
        ->type_name("PATH");
    app.add_flag("--version", common.version, "Show the library's version and the module that gives it");

    InfoOptions info;
    CLI::App* infoCommand =
        app.add_subcommand("info", "Show the header, the item names, every segment and every overtime entry");
    infoCommand->add_option("FILE", info.file, "The data file")->required();
    infoCommand->add_flag("--json", info.json, "Give the same as JSON");

    ExportOptions exportOptions;
    CLI::App* exportCommand = app.add_subcommand("export", "Write the records, one line each, with the item names first");
    AddReadOptions(*exportCommand, exportOptions);
    exportCommand
        ->add_option("--columns", exportOptions.columns,
                     "Only these items, in this order; a name the file holds twice is numbered as in "
                     "Python's columns (name.1, ...)")
        ->type_name("NAME,...");
    exportCommand->add_option("--bool", exportOptions.booleans, "Booleans as text (true/false, default) or numeric (1/0)")
        ->type_name("text|numeric");
    exportCommand
        ->add_option("--threads", exportOptions.threads,
                     "Threads that read and format the records (default: the CPUs it may run on); the output "
                     "is the same for any count")
        ->type_name("N");

    ExportOptions eventOptions;
    CLI::App* eventsCommand = app.add_subcommand(
        "events", "Write the events: marks, external data changes, lost fields, segment starts and ends, the scene video");
    AddReadOptions(*eventsCommand, eventOptions);

    BidsCommandOptions bidsOptions;
    CLI::App* bidsCommand = app.add_subcommand(
        "bids", "Write the file as BIDS eye-tracking data: per segment and eye a physio file and its events");
    bidsCommand->add_option("FILE", bidsOptions.file, "The data file")->required();
    bidsCommand->add_option("--out", bidsOptions.out, "The dataset's folder (made where missing; no link below it is followed)")
        ->type_name("DIR")
        ->required();
    bidsCommand->add_option("--subject", bidsOptions.subject, "The subject label (letters and digits)")
        ->type_name("S")
        ->required();
    bidsCommand->add_option("--task", bidsOptions.task, "The task label (letters and digits)")->type_name("T")->required();
    bidsCommand->add_option("--session", bidsOptions.session, "The session label (letters and digits)")->type_name("X");
    bidsCommand->add_option("--segment", bidsOptions.segment, "Only this segment (default every segment)")
        ->type_name("N");
    bidsCommand
        ->add_option("--datatype", bidsOptions.datatype,
                     "The folder of the data: beh (the default, eye tracking alone), or eeg, ieeg or nirs beside the "
                     "neural data it was recorded with")
        ->type_name("beh|eeg|ieeg|nirs");
    bidsCommand->add_flag("--overwrite", bidsOptions.overwrite,
                          "Replace files the dataset already has (without it an existing file is an error)");
    bidsCommand->add_option("--screen-size", bidsOptions.screenSize, "The stimulus screen's width and height in metres")
        ->type_name("W,H");
    bidsCommand->add_option("--screen-resolution", bidsOptions.screenResolution, "The stimulus screen's width and height in pixels")
        ->type_name("W,H");
    bidsCommand->add_option("--screen-distance", bidsOptions.screenDistance, "From the eyes to the screen, in metres")
        ->type_name("M");
    bidsCommand
        ->add_option("--screen-origin", bidsOptions.screenOrigin,
                     "Where the screen's coordinates start: top-left, center, bottom-right, ...")
        ->type_name("ORIGIN");
    bidsCommand
        ->add_option("--eye", bidsOptions.eye,
                     "The eye a monocular file recorded when its items do not say, or the one eye to write")
        ->type_name("left|right");
    bidsCommand
        ->add_option("--time-format", bidsOptions.timeFormat,
                     "old: \"time\" and \"total_secs\"; new: \"time_secs\" (default old)")
        ->type_name("old|new");
    bidsCommand->add_option("--rate", bidsOptions.rate, "The exact record rate in hertz (SetExactUpdateRate)")
        ->type_name("HZ");

    if (const std::optional<std::string> unknown = UnknownCommand(argc, argv, app)) {
        return UsageError("", "'" + *unknown + "' is not a command; the commands are:" + CommandList(app));
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return WriteHelp(*exportCommand   ? exportCommand->help()
                         : *eventsCommand ? eventsCommand->help()
                         : *bidsCommand   ? bidsCommand->help()
                         : *infoCommand   ? infoCommand->help()
                                          : app.help());
    } catch (const CLI::ParseError& error) {
        return UsageError(*exportCommand   ? "export"
                          : *eventsCommand ? "events"
                          : *bidsCommand   ? "bids"
                          : *infoCommand   ? "info"
                                           : "",
                          ParseErrorText(error));
    }
    if (common.version) return RunVersion(common);
    if (*infoCommand) return RunInfo(common, info);
    if (*bidsCommand) return RunBids(common, bidsOptions);
    if (*exportCommand) {
        ExportValues values;
        std::string error;
        if (!TakeExportValues(exportOptions, values, error)) return UsageError("export", error);
        return RunExport(common, values, exportOptions, Table::Records);
    }
    if (*eventsCommand) {
        ExportValues values;
        std::string error;
        if (!TakeExportValues(eventOptions, values, error)) return UsageError("events", error);
        return RunExport(common, values, eventOptions, Table::Events);
    }
    // Bare kivfile: the help.
    return WriteHelp(app.help());
}
