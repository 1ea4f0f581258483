// `kivfile info` and `kivfile --version`: what a file holds, and which module reads it.
#pragma once

#include "command_options.h"

namespace kivfile {

// "kivfile 2.12.0" (the version of the module that makes the file objects) and that module.
int RunVersion(const CommonOptions& common);
// The header, the items, every segment and every overtime entry, as text or JSON; a summary
// that some part of the file withheld ends as a damaged file after it is shown.
int RunInfo(const CommonOptions& common, const InfoOptions& options);

}  // namespace kivfile
