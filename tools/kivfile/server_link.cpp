/*
 * Turns a failure to load the module or open a file into a message and an exit status; Connect
 * must succeed before its file object goes to OpenRecording.
 */
#include "server_link.h"

#include "command_report.h"
#include "exit_status.h"
#include "utf_conversion.h"

#ifndef KIVFILE_LIB_FROM_BIN
// A build can define another folder.
#define KIVFILE_LIB_FROM_BIN "../lib"
#endif

namespace kivfile {

kivclient::ModuleSearch KivfileModuleSearch()
{
    kivclient::ModuleSearch search;
    search.libraryFolder = KIVFILE_LIB_FROM_BIN;
    search.namingOption = "--module";
    return search;
}

int Connect(kivclient::ServerConnection& server, const CommonOptions& common)
{
    if (!server.Connect(common.module)) return Report(kExitNoLibrary, server.error());
    return kExitSuccess;
}

int OpenRecording(IKIVFile* file, const std::string& path, const kivclient::OpenOptions& options,
                  std::optional<kivclient::Recording>& recording)
{
    try {
        // If construction throws, recording is left empty, even if it held one before.
        recording.emplace(file, kivutf::FileNameToUtf16(path), options);
    } catch (const kivclient::Failure& failure) {
        // Every failure kind but Usage counts as an unreadable file.
        return Report(failure.Kind() == kivclient::FailureKind::Usage ? kExitUsage : kExitUnreadableFile,
                      path + ": cannot open: " + kivutf::ToUtf8(failure.Context().reason));
    }
    return kExitSuccess;
}

}  // namespace kivfile
