// The exit statuses of kivfile, one per kind of failure.
#pragma once

namespace kivfile {

enum ExitStatus : int {
    kExitSuccess = 0,
    // The library module cannot be found or loaded, or no file object can be created.
    kExitNoLibrary = 1,
    // Bad command line: unknown option, missing argument, a value out of range.
    kExitUsage = 2,
    // The library cannot open the file: missing, unreadable, or not a data file it reads.
    kExitUnreadableFile = 3,
    // The file opened, but a segment, overtime entry or record cannot be read.
    kExitDamagedFile = 4,
    // The output cannot be written.
    kExitOutputFailed = 5,
};

}  // namespace kivfile
