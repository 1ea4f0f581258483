// `kivfile bids`: the file as BIDS eye-tracking data in a dataset's folder.
#pragma once

#include "command_options.h"

namespace kivfile {

// Checks the options' values, then writes the dataset; the exit status.
int RunBids(const CommonOptions& common, const BidsCommandOptions& options);

}  // namespace kivfile
