#include "export_command.h"

#include <KIVFileLib2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "column_keys.h"
#include "command_report.h"
#include "event_export.h"
#include "exit_status.h"
#include "kiv_file.h"
#include "opened_file.h"
#include "option_values.h"
#include "output_file.h"
#include "output_sink.h"
#include "progress_bar.h"
#include "record_export.h"
#include "record_window.h"
#include "record_writers.h"
#include "server_link.h"
#include "utf_conversion.h"

namespace kivfile {
namespace {

struct ExportValues {
    OutputFormat format = OutputFormat::Csv;
    std::optional<LONG> segment;
    std::optional<LONG> fromMs;
    std::optional<LONG> toMs;
    kivclient::OpenOptions open;
    std::optional<std::vector<std::string>> columns;
    BooleanStyle booleans = BooleanStyle::Words;
    unsigned threads = 1;
};

constexpr LONG kLargestLong = 2147483647;
// A time may lie before the segment's start, below 0 too: the window then begins with the
// segment's first record, as in every front end.
constexpr LONG kSmallestLong = -2147483647 - 1;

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
        if (!WholeNumberOption("--from", *options.from, "a time in milliseconds", kSmallestLong, kLargestLong, number, error)) return false;
        values.fromMs = number;
    }
    if (options.to) {
        if (!WholeNumberOption("--to", *options.to, "a time in milliseconds", kSmallestLong, kLargestLong, number, error)) return false;
        values.toMs = number;
    }
    // The window rule refuses a window that ends before it starts.
    try {
        kivclient::WindowRule rule(kivclient::Window{values.segment, values.fromMs, values.toMs}, u"");
    } catch (const kivclient::Failure&) {
        error = "--to must not be before --from";
        return false;
    }
    if (!OpenOptionsOf(options.timeFormat, options.rate, values.open, error)) return false;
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

OpenedFile Opened(const kivclient::Recording& recording)
{
    OpenedFile opened;
    opened.segmentCount = recording.SegmentCount();
    opened.overtimeCount = recording.OvertimeCount();
    opened.itemCount = static_cast<LONG>(recording.Items().size());
    for (const std::u16string& name : recording.Items()) opened.items.push_back(kivutf::ToUtf8(name));
    return opened;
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

// What the opened file lets the writer do: a segment the file has, the columns it holds.
// kExitSuccess with writing filled in, or the usage error after saying why.
int TakeFileValues(const ExportValues& values, const ExportOptions& options, const OpenedFile& opened,
                   WriterOptions& writing)
{
    if (values.segment && *values.segment > opened.segmentCount) {
        return Report(kExitUsage, options.file + ": " +
                                      kivutf::ToUtf8(kivclient::NoSuchSegmentReason(*values.segment, opened.segmentCount)));
    }
    writing.booleans = values.booleans;
    if (values.columns) {
        writing.columns = std::make_unique<ColumnChoice>();
        std::string error;
        if (!ChooseColumns(*values.columns, opened, *writing.columns, error)) return Report(kExitUsage, options.file + ": " + error);
    }
    return kExitSuccess;
}

// The output file is made (under a temporary name) before the read starts, so that a name
// that cannot be written costs no reading; kExitSuccess, or the failure after saying why.
int MakeOutputFile(const ExportOptions& options, const std::string& command, std::unique_ptr<kivclient::OutputFile>& output)
{
    kivclient::InputFiles inputs;
    inputs.Add(options.file);
    kivclient::OutputFileOptions outputOptions;
    outputOptions.inputs = &inputs;
    try {
        output = kivclient::OutputFile::AtPath(*options.output, outputOptions);
    } catch (const kivclient::OutputError& error) {
        if (error.kind() == kivclient::OutputError::Kind::Usage) return UsageError(command, error.what());
        return Report(kExitOutputFailed, error.what());
    }
    return kExitSuccess;
}

// Reads the window into the writer, the records or their events, and closes the file.
ExportOutcome WriteTable(kivclient::Recording& recording, IKIVFile* file, const ExportValues& values, Table table,
                         RecordWriter& writer, const kivclient::WatchedSink& watched, bool toFile,
                         const ExportReading& reading)
{
    const kivclient::Window window{values.segment, values.fromMs, values.toMs};
    const ExportOutcome outcome = table == Table::Events
                                      ? ExportEvents(recording, window, writer, watched)
                                      : ExportRecords(recording, window, writer, watched, ProgressBar::Wanted(!toFile), reading);
    file->CloseFile();
    return outcome;
}

// The end of the output and of the command: a write that failed, the file renamed into
// place, then the read's own failure.
int FinishOutput(RecordWriter& writer, kivclient::OutputFile* output, const ExportOptions& options,
                 const ExportOutcome& outcome)
{
    const std::string shown = output != nullptr ? *options.output : std::string("standard output");
    if (!writer.Finish()) {
        return Report(kExitOutputFailed, shown + ": cannot write: " + WriteFailure() + " (stopped after " +
                                             std::to_string(outcome.records) + " records)");
    }
    if (output != nullptr) {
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

}  // namespace

int RunExport(const CommonOptions& common, const ExportOptions& options, Table table)
{
    const std::string command = table == Table::Events ? "events" : "export";
    ExportValues values;
    std::string error;
    if (!TakeExportValues(options, values, error)) return UsageError(command, error);

    kivclient::ServerConnection server(KivfileModuleSearch());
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
    std::optional<kivclient::Recording> recording;
    if (int status = OpenRecording(file, options.file, values.open, recording); status != kExitSuccess) return status;
    WriterOptions writing;
    if (int status = TakeFileValues(values, options, Opened(*recording), writing); status != kExitSuccess) {
        file->CloseFile();
        return status;
    }

    // Standard output stays as it is; a file is written whole or not at all.
    std::unique_ptr<kivclient::OutputFile> output;
    const bool toFile = options.output && *options.output != "-";
    if (toFile) {
        if (int status = MakeOutputFile(options, command, output); status != kExitSuccess) {
            file->CloseFile();
            return status;
        }
    }
    std::FILE* out = toFile ? output->Stream() : stdout;
    const auto sink = toFile && kivclient::WantsGzip(*options.output) ? kivclient::MakeGzipSink(out) : kivclient::MakePlainSink(out);
    kivclient::WatchedSink watched(*sink);
    auto writer = MakeRecordWriter(values.format, watched, std::move(writing));
    const ExportOutcome outcome = WriteTable(*recording, file, values, table, *writer, watched, toFile, reading);
    return FinishOutput(*writer, output.get(), options, outcome);
}

}  // namespace kivfile
