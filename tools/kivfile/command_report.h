// What kivfile tells its user when a command ends without its result: every message on
// standard error starts with the program's name, and a usage error points at the help.
#pragma once

#include <string>

namespace kivfile {

// "kivfile: message" on standard error; gives status back.
int Report(int status, const std::string& message);
// "kivfile export: message" and where the help is; gives kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// Why the last write failed, in the system's words where it gave any.
std::string WriteFailure();
// text on standard output; like any other output, one that cannot be written is a failure
// (kExitOutputFailed), kExitSuccess otherwise.
int WriteStandardOutput(const std::string& text);

}  // namespace kivfile
