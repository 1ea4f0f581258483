/*
 * Runs the version and info commands: each connects to the library's file object, gathers what it
 * needs, writes the result to standard output and gives back an exit status.
 */
#include "info_command.h"

#include "command_report.h"
#include "exit_status.h"
#include "file_summary.h"
#include "module_version.h"
#include "opened_file.h"
#include "server_link.h"
#include "utf_conversion.h"

namespace kivfile {

int RunVersion(const CommonOptions& common)
{
    kivclient::ServerConnection server(KivfileModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    const std::u16string path = server.ModulePath();
    std::string reason = "the module that made the file object cannot be found";
    const std::string version = path.empty() ? std::string() : kivclient::ModuleVersion(path, reason);
    // With no path the preset reason stands, and the server's source takes the path's place in the
    // message; otherwise ModuleVersion has been handed reason to fill in.
    if (version.empty()) return Report(kExitNoLibrary, (path.empty() ? server.source() : kivutf::ToUtf8(path)) + ": " + reason);
    return WriteStandardOutput("kivfile " + version + "\nmodule: " + kivutf::ToUtf8(path) + "\n");
}

int RunInfo(const CommonOptions& common, const InfoOptions& options)
{
    kivclient::ServerConnection server(KivfileModuleSearch());
    if (int status = Connect(server, common); status != kExitSuccess) return status;
    OpenedFile opened;
    std::string reason;
    if (!OpenDataFile(server.file(), options.file, opened, reason)) {
        return Report(kExitUnreadableFile, options.file + ": cannot open: " + reason);
    }
    const FileSummary summary = SummariseFile(server.file(), options.file, opened);
    server.file()->CloseFile();

    // Replacing matters because dump by default throws on text that is not valid UTF-8, and one
    // such byte would then cost the whole output.
    const std::string text = options.json ? SummaryJson(summary).dump(2, ' ', false,
                                                                      nlohmann::ordered_json::error_handler_t::replace) +
                                                "\n"
                                          : SummaryText(summary);
    // The summary is written even when some queries failed, and before the message below, which
    // refers to what was shown; a failed write therefore decides the status first.
    if (int status = WriteStandardOutput(text); status != kExitSuccess) return status;
    if (!summary.complete()) {
        return Report(kExitDamagedFile, options.file + ": some of the file's information cannot be read (shown above)");
    }
    return kExitSuccess;
}

}  // namespace kivfile
