/*
 * Sends a command's failure messages to standard error and hands back the exit status, so that a
 * caller can report and return in one statement.
 */
#include "command_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_status.h"

namespace kivfile {

int Report(int status, const std::string& message)
{
    std::fprintf(stderr, "kivfile: %s\n", message.c_str());
    return status;
}

int UsageError(const std::string& command, const std::string& message)
{
    const std::string name = command.empty() ? "kivfile" : "kivfile " + command;
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", name.c_str(), message.c_str(), name.c_str());
    return kExitUsage;
}

std::string WriteFailure()
{
    return errno != 0 ? std::strerror(errno) : "the write failed";
}

int WriteStandardOutput(const std::string& text)
{
    // Cleared first, so that WriteFailure does not name an older error; the flush brings out
    // failures that buffering would hold back until exit.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return Report(kExitOutputFailed, "cannot write to standard output: " + WriteFailure());
    }
    return kExitSuccess;
}

}  // namespace kivfile
