// The test of line 1, the column-name row. Only four substrings count; the data columns are
// mapped by position alone.
#pragma once
#include <string_view>

struct HeaderColumns {
    // Both "Avi TimeStamp" and "Frame" appear.
    bool accepted = false;
    // "AVI file path": the data lines carry the video path column.
    bool hasVideoColumn = false;
    // "Mouse x": the data lines carry the two mouse columns.
    bool hasMouseColumns = false;
};

// Matches case-sensitively anywhere in the line.
HeaderColumns TestHeaderLine(std::string_view line);
