// kivfile's command line: its commands and their options, the help, and the words for a line
// that the parser refuses.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

#include "command_options.h"

namespace kivfile {

enum class Command { Help, Version, Info, Export, Events, Bids };

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Takes the arguments into the options. The exit status when the line is answered here
    // (the help written, a usage error reported); none when Chosen() is to run.
    std::optional<int> Parse(int argc, char** argv);
    // The command the line asks for; --version before any command, the help without one.
    Command Chosen() const;
    // The help of kivfile itself, for a bare kivfile.
    int WriteHelp() const;

    // The parser writes into these; they outlive it as members declared before it.
    CommonOptions common;
    InfoOptions info;
    ExportOptions exportOptions;
    ExportOptions eventOptions;
    BidsCommandOptions bids;

private:
    CLI::App m_app;
    CLI::App* m_info = nullptr;
    CLI::App* m_export = nullptr;
    CLI::App* m_events = nullptr;
    CLI::App* m_bids = nullptr;
};

}  // namespace kivfile
