#include "time_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "checked_numeric.h"

SplitTimeParts SplitTime(double x)
{
    if (!std::isfinite(x)) return SplitTimeParts{0, 0, 0.0};
    SplitTimeParts parts;
    parts.hours = ClampToInt32(x) / 3600;
    parts.minutes = ClampToInt32(std::fmod(x, 3600.0) / 60.0);
    parts.seconds = std::fmod(x, 60.0);
    if (parts.seconds > 59.999) parts.seconds = 59.999;
    return parts;
}

namespace {

// Appends value right-aligned in width, padded with pad.
char* PutInteger(char* out, char* end, int value, int width, char pad)
{
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    int length = static_cast<int>(result.ptr - digits);
    // Zero padding goes after the sign, as printf does it.
    const char* from = digits;
    if (pad == '0' && value < 0 && out < end) {
        *out++ = '-';
        ++from;
        --length;
        --width;
    }
    for (int i = length; i < width && out < end; ++i) *out++ = pad;
    for (const char* p = from; p < result.ptr && out < end; ++p) *out++ = *p;
    return out;
}

// The seconds part as printf's "%.3f" gives it, in thousandths, for seconds from 0 below 60:
// the exact binary value rounded to nearest, ties to even. The product with 1000 is off the
// exact one by less than 1e-11 in this range, so its rounding is the exact value's unless that
// lies within 1e-6 of a tie; those are left to the general conversion (false).
bool ThousandthsOf(double seconds, int* thousandths)
{
    if (!(seconds >= 0.0 && seconds < 60.0) || std::signbit(seconds)) return false;
    const double scaled = seconds * 1000.0;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    *thousandths = static_cast<int>(whole) + (fraction > 0.5 ? 1 : 0);
    return true;
}

// The text from text to end, at most 19 characters of it, into buffer with a terminator.
int Widen(const char* text, const char* end, OLECHAR (&buffer)[20])
{
    int count = static_cast<int>(end - text);
    if (count > 19) count = 19;
    for (int i = 0; i < count; ++i) buffer[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
    buffer[count] = 0;
    return count;
}

}  // namespace

int FormatTimeText(double seconds, OLECHAR (&buffer)[20])
{
    const SplitTimeParts parts = SplitTime(seconds);
    char text[40];
    char* end = text + sizeof text;
    char* out = PutInteger(text, end, parts.hours, 2, ' ');
    *out++ = ':';
    out = PutInteger(out, end, parts.minutes, 2, '0');
    *out++ = ':';
    // "%06.3f": three decimals, zero-padded to six characters after any sign.
    int thousandths = 0;
    if (ThousandthsOf(parts.seconds, &thousandths)) {
        const int whole = thousandths / 1000, part = thousandths % 1000;
        *out++ = static_cast<char>('0' + whole / 10);
        *out++ = static_cast<char>('0' + whole % 10);
        *out++ = '.';
        *out++ = static_cast<char>('0' + part / 100);
        *out++ = static_cast<char>('0' + part / 10 % 10);
        *out++ = static_cast<char>('0' + part % 10);
        return Widen(text, out, buffer);
    }
    char number[32];
    auto result = std::to_chars(number, number + sizeof number, parts.seconds, std::chars_format::fixed, 3);
    int length = static_cast<int>(result.ptr - number);
    const char* from = number;
    int width = 6;
    if (number[0] == '-') {
        *out++ = '-';
        ++from;
        --length;
        --width;
    }
    for (int i = length; i < width; ++i) *out++ = '0';
    for (const char* p = from; p < result.ptr; ++p) *out++ = *p;
    return Widen(text, out, buffer);
}

HRESULT MakeTimeText(double seconds, BSTR* out)
{
    OLECHAR buffer[20];
    const int length = FormatTimeText(seconds, buffer);
    *out = SysAllocStringLen(buffer, static_cast<UINT>(length));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
