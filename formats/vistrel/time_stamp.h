// The scene video time stamp of a data line as seconds.
#pragma once
#include "data_line.h"

// Reads hours:minutes:seconds:hundredths from line.time_stamp, leaving the stored text as it
// was for the "time_stamp" item. Hours may have any number of digits; minutes
// and seconds sit at fixed places after the first colon; the last part counts hundredths
// whatever its number of digits. Without a colon the result is 0.0; a part that lies beyond
// the end of the text reads as 0.
double TimeStampToSeconds(const DataLine& line);
