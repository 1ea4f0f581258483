#include "time_stamp.h"

#include <cstring>

#include "number_parsing.h"

namespace {

// The integer value of the characters [first, first + count) of text, or of as many of them
// as the text holds; none at all reads as 0.
int32_t IntegerAt(const char* text, size_t length, size_t first, size_t count)
{
    if (first >= length) return 0;
    if (count > length - first) count = length - first;
    char part[kTimeStampRoom] = {};
    std::memcpy(part, text + first, count);
    return ParseInt32Clamped(part);
}

}  // namespace

double TimeStampToSeconds(const DataLine& line)
{
    // The stored text is terminated within its room.
    const char* text = line.time_stamp;
    const size_t length = strnlen(text, kTimeStampRoom - 1);

    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    if (colon == nullptr) return 0.0;
    const size_t at = static_cast<size_t>(colon - text);

    // The conversion of the hours stops at the colon by itself.
    const int32_t hours = ParseInt32Clamped(text);
    // Characters 3 and 6 after the colon are separators of any kind.
    const int32_t minutes = IntegerAt(text, length, at + 1, 2);
    const int32_t seconds = IntegerAt(text, length, at + 4, 2);
    const int32_t hundredths = IntegerAt(text, length, at + 7, kTimeStampRoom);

    // In double precision, so that no hour count can overflow.
    return hundredths / 100.0 + (static_cast<double>(hours) * 3600.0 + minutes * 60.0 + seconds);
}
