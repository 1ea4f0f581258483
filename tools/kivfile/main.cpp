// kivfile: shows what a recorded eye-tracker data file holds and exports its records, as a
// client of the library's IKIVFile interface.
//
//   kivfile info FILE [--json]
//   kivfile export FILE [--format csv|tsv|jsonl] [-o OUT] [--segment N] [--from MS] [--to MS]
//                       [--time-format old|new] [--rate HZ]
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "exit_status.h"
#include "file_summary.h"
#include "opened_file.h"
#include "progress_bar.h"
#include "record_export.h"
#include "record_writers.h"
#include "server_connection.h"

namespace kivfile {
namespace {

struct CommonOptions {
    std::string module;
};

struct InfoOptions {
    std::string file;
    bool json = false;
};

struct ExportOptions {
    std::string file;
    std::string format = "csv";
    std::string output;
    std::optional<LONG> segment;
    std::optional<LONG> fromMs;
    std::optional<LONG> toMs;
    std::string timeFormat = "old";
    std::optional<double> rate;
};

int Report(int status, const std::string& message)
{
    std::fprintf(stderr, "kivfile: %s\n", message.c_str());
    return status;
}

// Creates the file object and opens the data file; the status is kExitSuccess when both worked.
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

int RunInfo(const CommonOptions& common, const InfoOptions& options)
{
    ServerConnection server;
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

int RunExport(const CommonOptions& common, const ExportOptions& options)
{
    if (options.fromMs && options.toMs && *options.toMs < *options.fromMs) {
        return Report(kExitUsage, "--to must not be before --from");
    }
    ServerConnection server;
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    IKIVFile* file = server.file();
    // The time format is module-wide and decides the item names at the open.
    file->SetTimeFormat(options.timeFormat == "new" ? VARIANT_TRUE : VARIANT_FALSE);
    OpenedFile opened;
    if (int status = OpenFile(file, options.file, opened); status != kExitSuccess) return status;
    if (options.segment && *options.segment > opened.segmentCount) {
        file->CloseFile();
        return Report(kExitUsage, options.file + ": there is no segment " + std::to_string(*options.segment) +
                                      " (the file has " + std::to_string(opened.segmentCount) + ")");
    }
    if (options.rate) file->SetExactUpdateRate(*options.rate);

    std::FILE* out = stdout;
    if (!options.output.empty() && options.output != "-") {
        out = std::fopen(options.output.c_str(), "wb");
        if (out == nullptr) {
            file->CloseFile();
            return Report(kExitOutputFailed, options.output + ": cannot write: " + std::strerror(errno));
        }
    }
    const OutputFormat format = options.format == "tsv"     ? OutputFormat::Tsv
                                : options.format == "jsonl" ? OutputFormat::Jsonl
                                                            : OutputFormat::Csv;
    auto writer = MakeRecordWriter(format, out);
    ExportWindow window{options.segment, options.fromMs, options.toMs};
    const ExportOutcome outcome = ExportRecords(file, opened, window, *writer, ProgressBar::Wanted(out == stdout));
    file->CloseFile();
    const bool written = writer->Finish();
    if (out != stdout && std::fclose(out) != 0) {
        return Report(kExitOutputFailed, options.output + ": cannot write: " + std::strerror(errno));
    }
    if (!written) {
        return Report(kExitOutputFailed,
                      (out == stdout ? std::string("standard output") : options.output) + ": cannot write");
    }
    if (outcome.status != kExitSuccess) return Report(outcome.status, options.file + ": " + outcome.error);
    return kExitSuccess;
}

// A rate of records per second: a finite number above 0.
std::string CheckRate(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0) {
        return "the rate must be a number of records per second above 0";
    }
    return std::string();
}

}  // namespace
}  // namespace kivfile

int main(int argc, char** argv)
{
    using namespace kivfile;
    CLI::App app{"Shows and exports the records of eye-tracker data files (Zaltor .eyd/.ehd, Mirvex, Vistrel .csv)",
                 "kivfile"};
    app.require_subcommand(1);
    app.fallthrough();
    CommonOptions common;
    app.add_option("--module", common.module,
                   "The KIVFileLib2 module to load (default: $KIVFILELIB2_MODULE, else the registered "
                   "server, else the module beside kivfile or in ../lib)");

    InfoOptions info;
    CLI::App* infoCommand =
        app.add_subcommand("info", "Show the header, the item names, every segment and every overtime entry");
    infoCommand->add_option("FILE", info.file, "The data file")->required();
    infoCommand->add_flag("--json", info.json, "Give the same as JSON");

    ExportOptions exportOptions;
    CLI::App* exportCommand = app.add_subcommand("export", "Write the records, one line each, with the item names first");
    exportCommand->add_option("FILE", exportOptions.file, "The data file")->required();
    exportCommand->add_option("--format", exportOptions.format, "Output form (default csv)")
        ->check(CLI::IsMember({"csv", "tsv", "jsonl"}));
    exportCommand->add_option("-o,--output", exportOptions.output, "Output file (default standard output)");
    exportCommand->add_option("--segment", exportOptions.segment, "Only this segment (default every segment in turn)")
        ->check(CLI::PositiveNumber);
    exportCommand->add_option("--from", exportOptions.fromMs, "Start of the window inside a segment, in milliseconds")
        ->check(CLI::NonNegativeNumber);
    exportCommand->add_option("--to", exportOptions.toMs, "End of the window inside a segment, in milliseconds")
        ->check(CLI::NonNegativeNumber);
    exportCommand
        ->add_option("--time-format", exportOptions.timeFormat,
                     "old: \"time\" and \"total_secs\"; new: \"time_secs\" (default old)")
        ->check(CLI::IsMember({"old", "new"}));
    exportCommand->add_option("--rate", exportOptions.rate, "The exact record rate in hertz (SetExactUpdateRate)")
        ->check(CLI::Validator(CheckRate, "HZ"));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitUsage;
    }
    if (*infoCommand) return RunInfo(common, info);
    return RunExport(common, exportOptions);
}
