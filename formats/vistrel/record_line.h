// Reads the one line that begins at a given offset: one seek and one read into the caller's
// fixed buffer.
#pragma once
#include <cstdint>

#include "data_file.h"
#include "data_line.h"

struct RecordLine {
    // Characters of the line's text, up to its line feed or its first zero byte.
    size_t length = 0;
    // Offset of the line that follows.
    int64_t next = 0;
};

// Fills buffer with the line at offset as a zero-terminated text. False when nothing can be
// read: the end of the file comes before any character, or the line holds 400 characters
// or more.
bool ReadRecordLine(DataFile& file, int64_t offset, char (&buffer)[kLineBufferSize], RecordLine* line);
