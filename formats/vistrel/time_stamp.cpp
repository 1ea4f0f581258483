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

bool DigitsAt(const char* text, size_t first, size_t count)
{
    for (size_t i = first; i < first + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

int32_t DigitsValue(const char* text, size_t first, size_t count)
{
    int32_t value = 0;
    for (size_t i = first; i < first + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// The stamp as almost every line writes it: digits up to the first colon, two digits of
// minutes, two of seconds and digits to the end, which each part's conversion reads as they
// are. Anything else (a sign, a space, a part cut short) leaves *seconds alone.
bool PlainStampSeconds(const char* text, size_t length, double* seconds)
{
    size_t at = 0;
    while (at < length && text[at] >= '0' && text[at] <= '9') ++at;
    // At most 9 digits of hours and 6 of hundredths: neither part can reach the int32 limit.
    if (at == 0 || at > 9 || at == length || text[at] != ':' || length < at + 8 || length > at + 13) return false;
    if (!DigitsAt(text, at + 1, 2) || !DigitsAt(text, at + 4, 2) || !DigitsAt(text, at + 7, length - at - 7)) {
        return false;
    }
    const int32_t hours = DigitsValue(text, 0, at);
    const int32_t minutes = DigitsValue(text, at + 1, 2);
    const int32_t wholeSeconds = DigitsValue(text, at + 4, 2);
    const int32_t hundredths = DigitsValue(text, at + 7, length - at - 7);
    *seconds = hundredths / 100.0 + (static_cast<double>(hours) * 3600.0 + minutes * 60.0 + wholeSeconds);
    return true;
}

}  // namespace

double TimeStampToSeconds(const DataLine& line)
{
    // The stored text is terminated within its room.
    const char* text = line.time_stamp;
    const size_t length = strnlen(text, kTimeStampRoom - 1);
    double plain = 0.0;
    if (PlainStampSeconds(text, length, &plain)) return plain;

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
