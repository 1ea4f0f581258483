#include "line_window.h"

#include <cstring>

size_t TakeLine(const char* start, size_t available, char (&buffer)[kLineBufferSize])
{
    if (available == 0) return 0;
    const size_t span = available < kLineBufferSize ? available : kLineBufferSize;
    const char* lineFeed = static_cast<const char*>(std::memchr(start, '\n', span));
    size_t length;
    size_t taken;
    if (lineFeed != nullptr) {
        length = static_cast<size_t>(lineFeed - start);
        taken = length + 1;
    } else if (available < kLineBufferSize) {
        // The last line of the file, without a line feed.
        length = available;
        taken = available;
    } else {
        return 0;
    }
    std::memcpy(buffer, start, length);
    // The text is handled as a zero-terminated string from here on, so it ends at its
    // first zero byte, if it holds one.
    buffer[length] = '\0';
    return taken;
}

LineWindow::LineRead LineWindow::ReadLine(DataFile& file, int64_t offset, char (&buffer)[kLineBufferSize],
                                          int64_t* next)
{
    size_t available = 0;
    const char* start = m_window.Serve(file, offset, kLineBufferSize, &available);
    if (start == nullptr) return LineRead::Unreadable;
    if (available == 0) return LineRead::AtEnd;
    const size_t taken = TakeLine(start, available, buffer);
    if (taken == 0) return LineRead::TooLong;
    *next = offset + static_cast<int64_t>(taken);
    return LineRead::Read;
}
