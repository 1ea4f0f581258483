// How every kivfile command reaches the library: the module it loads, and the file it opens
// through the file object, with the status and message when either cannot be had.
#pragma once

#include <optional>
#include <string>

#include "command_options.h"
#include "recording.h"
#include "server_connection.h"

namespace kivfile {

// Where kivfile looks for the module: an installed kivfile finds it in the library folder
// beside its own.
kivclient::ModuleSearch KivfileModuleSearch();
// Loads the module that --module, the environment or the registration names; kExitSuccess,
// or kExitNoLibrary after saying why.
int Connect(kivclient::ServerConnection& server, const CommonOptions& common);
// Opens path into recording; kExitSuccess, or after saying why kExitUsage for a request no
// file can satisfy and kExitUnreadableFile for a file that cannot be opened.
int OpenRecording(IKIVFile* file, const std::string& path, const kivclient::OpenOptions& options,
                  std::optional<kivclient::Recording>& recording);

}  // namespace kivfile
