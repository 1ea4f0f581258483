// Reads the line that begins at a given offset, through the readers' read-ahead window
// (read_ahead_window.h): reading records in turn costs one copy of the line.
#pragma once
#include <cstddef>
#include <cstdint>

#include "data_file.h"
#include "data_line.h"
#include "read_ahead_window.h"

// Copies the line at start into buffer as a zero-terminated text. available bytes of the file
// lie from start on in memory; holdsEnd tells whether the file ends behind them. Gives the
// bytes the line takes with its line feed, or 0 when nothing can be read: no character before
// the end of the file, or a line of 400 characters or more. A whole line must lie within the
// available bytes, or they must reach at least 400 bytes or the end of the file.
size_t TakeLine(const char* start, size_t available, char (&buffer)[kLineBufferSize]);

// Lines through the readers' read-ahead window: a window whose jump fill holds a whole line.
class LineWindow {
public:
    // Takes the window's memory (std::bad_alloc when there is none) or gives it back.
    void Allocate() { m_window.Allocate(); }
    void Release() { m_window.Release(); }
    // Forgets what the window holds, so the next read fetches the file afresh.
    void Discard() { m_window.Discard(); }

    enum class LineRead {
        Read,        // the line is in the buffer
        AtEnd,       // the end of the file comes before any character
        TooLong,     // the line holds 400 characters or more
        Unreadable,  // the file cannot be read there (or the window has no memory)
    };
    // Copies the line at offset into buffer as a zero-terminated text and gives the offset
    // of the line after it; anything but Read says why nothing could be read.
    LineRead ReadLine(DataFile& file, int64_t offset, char (&buffer)[kLineBufferSize], int64_t* next);

private:
    // After a jump only this much is read: at least a whole line.
    static constexpr size_t kJumpFillSize = 512;
    static_assert(kJumpFillSize >= kLineBufferSize, "a fill short of the end holds a whole line");

    ReadAheadWindow m_window{kJumpFillSize};
};
