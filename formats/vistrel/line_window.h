// Reads the line that begins at a given offset, through a fixed read-ahead window: reading
// records in turn costs one copy of the line, and a seek and a read only when the window
// runs out, as a buffered stream does. A search that lands inside the window reads no file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data_file.h"
#include "data_line.h"

// Copies the line at start into buffer as a zero-terminated text. available bytes of the file
// lie from start on in memory; holdsEnd tells whether the file ends behind them. Gives the
// bytes the line takes with its line feed, or 0 when nothing can be read: no character before
// the end of the file, or a line of 400 characters or more. A whole line must lie within the
// available bytes, or they must reach at least 400 bytes or the end of the file.
size_t TakeLine(const char* start, size_t available, char (&buffer)[kLineBufferSize]);

class LineWindow {
public:
    // Takes the window's memory (std::bad_alloc when there is none) or gives it back.
    void Allocate();
    void Release();
    // Forgets what the window holds, so the next read fetches the file afresh.
    void Discard();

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
    // Whether the window holds the whole line at offset, or as much of it as can matter.
    bool Covers(int64_t offset) const;
    bool Fill(DataFile& file, int64_t offset);

    std::vector<char> m_bytes;
    // The window holds the file's bytes [m_offset, m_offset + m_length).
    int64_t m_offset = 0;
    size_t m_length = 0;
    // The last fill stopped at the end of the file.
    bool m_holdsEnd = false;
};
