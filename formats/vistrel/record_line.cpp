#include "record_line.h"

#include <cstring>

bool ReadRecordLine(DataFile& file, int64_t offset, char (&buffer)[kLineBufferSize], RecordLine* line)
{
    if (!file.Seek(offset)) return false;
    const size_t got = file.Read(buffer, kLineBufferSize);
    if (got == 0) return false;
    const char* lineFeed = static_cast<const char*>(std::memchr(buffer, '\n', got));
    size_t length;
    if (lineFeed != nullptr) {
        length = static_cast<size_t>(lineFeed - buffer);
        line->next = offset + static_cast<int64_t>(length) + 1;
    } else if (got < kLineBufferSize) {
        // The last line of the file, without a line feed.
        length = got;
        line->next = offset + static_cast<int64_t>(got);
    } else {
        return false;
    }
    buffer[length] = '\0';
    // The text is handled as a zero-terminated string, so it ends at a zero byte.
    line->length = std::strlen(buffer);
    return true;
}
