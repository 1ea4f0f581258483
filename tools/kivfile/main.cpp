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
#include "bids_command.h"
#include "command_line.h"
#include "export_command.h"
#include "info_command.h"
#include "output_file.h"

int main(int argc, char** argv)
{
    using namespace kivfile;
    // An interrupted export or BIDS run leaves no half-written file behind.
    kivclient::RemoveTemporariesOnSignals();
    CommandLine line;
    if (const std::optional<int> answered = line.Parse(argc, argv)) return *answered;
    switch (line.Chosen()) {
    case Command::Version: return RunVersion(line.common);
    case Command::Info: return RunInfo(line.common, line.info);
    case Command::Bids: return RunBids(line.common, line.bids);
    case Command::Export: return RunExport(line.common, line.exportOptions, Table::Records);
    case Command::Events: return RunExport(line.common, line.eventOptions, Table::Events);
    case Command::Help: break;
    }
    return line.WriteHelp();
}
