/*
 * Declares the commands and options to the CLI11 parser and turns its outcome into either an exit
 * status or a command to run. The constructor binds each option to a public member of CommandLine,
 * so parsing fills those members directly. Parse must run before Chosen, which reads the version
 * flag and asks each subcommand whether it was on the line. A mistyped command is looked for
 * before the parser runs, so that the answer can list the real ones.
 */
#include "command_line.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "command_report.h"

namespace kivfile {
namespace {

// The first argument that is neither an option of kivfile itself nor its value, when it
// names no command: what the user took for a command. An unknown option before it is left
// for the parser to report.
std::optional<std::string> UnknownCommand(int argc, char** argv, const CLI::App& app)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value is skipped so that a module path is not taken for a command. When --module is
        // the last argument the loop just ends, and the parser reports the missing value.
        if (arg == "--module") {
            ++i;
            continue;
        }
        if (arg.rfind("--module=", 0) == 0 || arg == "--version" || arg == "--help" || arg == "-h") continue;
        // An empty argument or an option unknown here ends the search without a finding.
        if (arg.empty() || arg[0] == '-') return std::nullopt;
        // The filter that accepts everything is needed: without an argument, get_subcommands gives
        // only the commands already parsed, and at this point there are none.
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
        // Pads short names so that the descriptions line up: \"bids\" gets four spaces, then the
        // two of the separator. The max keeps a name longer than 8 from being cut.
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
    // Only a message of exactly this shape is reworded. In \"--segment: 1 required N missing\" the
    // colon is at 9 and \" required \" at 12, so the type starts at 22; the text is 31 long, and
    // 31 - 8 - 22 leaves the one character \"N\". Every other message is returned as the parser
    // wrote it.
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
    // Values are bound as text, so the parser checks only that they are present. The type names
    // given here show up in the help and also in the parser's messages, from which ParseErrorText
    // takes them.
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

CLI::App* AddInfo(CLI::App& app, InfoOptions& info)
{
    CLI::App* command = app.add_subcommand("info", "Show the header, the item names, every segment and every overtime entry");
    command->add_option("FILE", info.file, "The data file")->required();
    command->add_flag("--json", info.json, "Give the same as JSON");
    return command;
}

CLI::App* AddExport(CLI::App& app, ExportOptions& options)
{
    CLI::App* command = app.add_subcommand("export", "Write the records, one line each, with the item names first");
    AddReadOptions(*command, options);
    // Columns, booleans and threads are added for export alone. The events command fills a
    // separate ExportOptions, where these fields keep their defaults.
    command
        ->add_option("--columns", options.columns,
                     "Only these items, in this order; a name the file holds twice is numbered as in "
                     "Python's columns (name.1, ...)")
        ->type_name("NAME,...");
    command->add_option("--bool", options.booleans, "Booleans as text (true/false, default) or numeric (1/0)")
        ->type_name("text|numeric");
    command
        ->add_option("--threads", options.threads,
                     "Threads that read and format the records (default: the CPUs it may run on); the output "
                     "is the same for any count")
        ->type_name("N");
    return command;
}

CLI::App* AddEvents(CLI::App& app, ExportOptions& options)
{
    CLI::App* command = app.add_subcommand(
        "events", "Write the events: marks, external data changes, lost fields, segment starts and ends, the scene video");
    // Shares the reading options with export, so a change in AddReadOptions alters both commands.
    AddReadOptions(*command, options);
    return command;
}

CLI::App* AddBids(CLI::App& app, BidsCommandOptions& options)
{
    CLI::App* command = app.add_subcommand(
        "bids", "Write the file as BIDS eye-tracking data: per segment and eye a physio file and its events");
    // The file, folder, subject and task are required: leaving one out is a parse error, which
    // Parse reports as a usage error of this command.
    command->add_option("FILE", options.file, "The data file")->required();
    command->add_option("--out", options.out, "The dataset's folder (made where missing; no link below it is followed)")
        ->type_name("DIR")
        ->required();
    command->add_option("--subject", options.subject, "The subject label (letters and digits)")->type_name("S")->required();
    command->add_option("--task", options.task, "The task label (letters and digits)")->type_name("T")->required();
    command->add_option("--session", options.session, "The session label (letters and digits)")->type_name("X");
    command->add_option("--segment", options.segment, "Only this segment (default every segment)")->type_name("N");
    command
        ->add_option("--datatype", options.datatype,
                     "The folder of the data: beh (the default, eye tracking alone), or eeg, ieeg or nirs beside the "
                     "neural data it was recorded with")
        ->type_name("beh|eeg|ieeg|nirs");
    command->add_flag("--overwrite", options.overwrite,
                      "Replace files the dataset already has (without it an existing file is an error)");
    command->add_option("--screen-size", options.screenSize, "The stimulus screen's width and height in metres")
        ->type_name("W,H");
    command->add_option("--screen-resolution", options.screenResolution, "The stimulus screen's width and height in pixels")
        ->type_name("W,H");
    command->add_option("--screen-distance", options.screenDistance, "From the eyes to the screen, in metres")
        ->type_name("M");
    command
        ->add_option("--screen-origin", options.screenOrigin,
                     "Where the screen's coordinates start: top-left, center, bottom-right, ...")
        ->type_name("ORIGIN");
    command
        ->add_option("--eye", options.eye, "The eye a monocular file recorded when its items do not say, or the one eye to write")
        ->type_name("left|right");
    // Declared again here, since this command does not go through AddReadOptions; the wording and
    // the default should stay in step with the other commands.
    command
        ->add_option("--time-format", options.timeFormat,
                     "old: \"time\" and \"total_secs\"; new: \"time_secs\" (default old)")
        ->type_name("old|new");
    command->add_option("--rate", options.rate, "The exact record rate in hertz (SetExactUpdateRate)")->type_name("HZ");
    return command;
}

}  // namespace

CommandLine::CommandLine()
    : m_app("Shows and exports the records of eye-tracker data files (Zaltor .eyd/.ehd, Mirvex, Vistrel .csv)", "kivfile")
{
    // Zero commands must be allowed, or a bare call and a lone --version would fail in the parser
    // before Chosen could sort them out.
    m_app.require_subcommand(0, 1);
    // Lets the general options also stand after a command, as in \"info FILE --version\".
    // Subcommands take this setting from their parent when they are created, so it has to come
    // before the Add calls below.
    m_app.fallthrough();
    m_app.add_option("--module", common.module,
                     "The KIVFileLib2 module to load (default: $KIVFILELIB2_MODULE, else the registered "
                     "server, else the module beside kivfile or in ../lib)")
        ->type_name("PATH");
    m_app.add_flag("--version", common.version, "Show the library's version and the module that gives it");
    // The app owns the subcommands; these pointers only refer to them and stay valid as long as
    // m_app does.
    m_info = AddInfo(m_app, info);
    m_export = AddExport(m_app, exportOptions);
    m_events = AddEvents(m_app, eventOptions);
    m_bids = AddBids(m_app, bids);
}

std::optional<int> CommandLine::Parse(int argc, char** argv)
{
    // For \"exprt a.eyd\" this names \"exprt\" and lists the commands. A correct command, or a
    // line without one, gives nothing here and goes on to the parser.
    if (const std::optional<std::string> unknown = UnknownCommand(argc, argv, m_app)) {
        return UsageError("", "'" + *unknown + "' is not a command; the commands are:" + CommandList(m_app));
    }
    try {
        // CallForHelp derives from ParseError, so its handler must stay first; otherwise a request
        // for help would be reported as a usage error.
        m_app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // A subcommand converts to true once it was parsed, so help asked for after a command is
        // that command's help, and the general help is the fallback.
        return WriteStandardOutput(*m_export   ? m_export->help()
                                   : *m_events ? m_events->help()
                                   : *m_bids   ? m_bids->help()
                                   : *m_info   ? m_info->help()
                                               : m_app.help());
    } catch (const CLI::ParseError& error) {
        return UsageError(*m_export   ? "export"
                          : *m_events ? "events"
                          : *m_bids   ? "bids"
                          : *m_info   ? "info"
                                      : "",
                          ParseErrorText(error));
    }
    return std::nullopt;
}

Command CommandLine::Chosen() const
{
    // Tested first, so --version wins even when a command with its arguments is on the same line.
    if (common.version) return Command::Version;
    if (*m_info) return Command::Info;
    if (*m_bids) return Command::Bids;
    if (*m_export) return Command::Export;
    if (*m_events) return Command::Events;
    // Reached when the line parsed but named no command.
    return Command::Help;
}

int CommandLine::WriteHelp() const
{
    return WriteStandardOutput(m_app.help());
}

}  // namespace kivfile
