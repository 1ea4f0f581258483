#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kivclient {
namespace {

using Wide = unsigned __int128;

constexpr uint64_t kPowersOfTen[] = {1ULL,
                                     10ULL,
                                     100ULL,
                                     1000ULL,
                                     10000ULL,
                                     100000ULL,
                                     1000000ULL,
                                     10000000ULL,
                                     100000000ULL,
                                     1000000000ULL,
                                     10000000000ULL,
                                     100000000000ULL,
                                     1000000000000ULL,
                                     10000000000000ULL,
                                     100000000000000ULL,
                                     1000000000000000ULL,
                                     10000000000000000ULL,
                                     100000000000000000ULL};

// The magnitudes whose shortest text is always the fixed form: from 0.001 (where "0.001" is as
// short as "1e-03", and the fixed form wins a tie) up to, not including, 100000 (which is
// "1e+05"). Below and above, the general conversion chooses.
constexpr double kFixedLow = 0.001;
constexpr double kFixedHigh = 100000.0;

// The digits of n, count of them, written right to left so that the last ends before end.
void WriteDigitsBefore(char* end, uint64_t n, int count)
{
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    for (; count >= 2; count -= 2) {
        end -= 2;
        end[0] = kPairs[2 * (n % 100)];
        end[1] = kPairs[2 * (n % 100) + 1];
        n /= 100;
    }
    if (count == 1) end[-1] = static_cast<char>('0' + n % 10);
}

// n with its last decimals digits behind a point ("0.05" for n = 5 and two decimals).
char* WriteScaled(char* out, uint64_t n, int decimals)
{
    int count = 1;
    while (count < 18 && n >= kPowersOfTen[count]) ++count;
    if (decimals == 0) {
        WriteDigitsBefore(out + count, n, count);
        return out + count;
    }
    if (count <= decimals) {
        // 0.00ddd: the zeros between the point and the digits are the digits' own padding.
        out[0] = '0';
        out[1] = '.';
        WriteDigitsBefore(out + 2 + decimals, n, decimals);
        return out + 2 + decimals;
    }
    char* const end = out + count + 1;
    WriteDigitsBefore(end, n % kPowersOfTen[decimals], decimals);
    end[-decimals - 1] = '.';
    WriteDigitsBefore(end - decimals - 1, n / kPowersOfTen[decimals], count - decimals);
    return end;
}

// The integer n nearest to a * 10^d, for a = mantissa * 2^-shift, in units of 2^-shift scaled
// by 10^d: a * 10^d scaled, its fraction's bits, and n's distance from it, above or below.
struct NearestInteger {
    Wide n;
    Wide fraction;
    Wide distance;
    bool above;
};

NearestInteger NearestAt(uint64_t mantissa, int shift, int d)
{
    const Wide half = Wide{1} << (shift - 1);
    const Wide mask = (Wide{1} << shift) - 1;
    const Wide scaled = Wide{mantissa} * kPowersOfTen[d];
    NearestInteger nearest;
    nearest.fraction = scaled & mask;
    nearest.n = (scaled >> shift) + (nearest.fraction > half ? 1 : 0);
    const Wide back = nearest.n << shift;
    nearest.above = back > scaled;
    nearest.distance = nearest.above ? back - scaled : scaled - back;
    return nearest;
}

// A decimal of d decimals that fits a's interval is one of more decimals too, at a distance
// that grows with the power of ten as the interval does; an exact half of d decimals is an
// integer of d + 1. So when the integer nearest to a * 10^d lies outside even the wider half
// gap scaled, and is no exact half, no decimal of d decimals or fewer fits. Past the few
// decimals that most short values need, one such test spares a double of many digits the
// tries below kSkipTest.
constexpr int kTriedInTurn = 3;
constexpr int kSkipTest = 8;

bool NoneFitUpTo(int d, uint64_t mantissa, int shift)
{
    const NearestInteger nearest = NearestAt(mantissa, shift, d);
    return nearest.fraction != (Wide{1} << (shift - 1)) && nearest.distance * 2 > kPowersOfTen[d];
}

// The shortest decimal that reads back as the value a = mantissa * 2^-shift, for a inside the
// fixed range: the fewest decimals d for which the integer n nearest to a * 10^d, read as
// n / 10^d, rounds to a. Every step is exact integer arithmetic; a decimal that lies on the very
// edge of a's rounding interval, or an exact half between two integers, is left to the general
// conversion (which resolves such ties), as is one that needs more than maxDecimals decimals.
bool FindFixedShortest(uint64_t mantissa, int shift, bool lowerGapHalf, int maxDecimals, FixedDecimal& found)
{
    if (shift <= 0 || shift > 64) return false;
    const Wide half = Wide{1} << (shift - 1);
    for (int d = 0; d <= maxDecimals && d < 17; ++d) {
        if (d == kTriedInTurn && maxDecimals > kSkipTest && NoneFitUpTo(kSkipTest, mantissa, shift)) d = kSkipTest + 1;
        const NearestInteger nearest = NearestAt(mantissa, shift, d);
        if (nearest.fraction == half) return false;
        // The rounding interval reaches half a gap each way, in units of 2^-shift scaled by
        // 10^d: 10^d / 2 above, and below as well unless the gap below is half as wide.
        const Wide limit = kPowersOfTen[d];
        const Wide twice = nearest.distance * (nearest.above || !lowerGapHalf ? 2 : 4);
        if (twice == limit) return false;
        if (twice > limit) continue;
        found.digits = static_cast<uint64_t>(nearest.n);
        found.decimals = d;
        return true;
    }
    return false;
}

// The same search for a float, in doubles: a float's 24-bit mantissa times 10^d for d <= 12
// needs at most 52 bits, so a * 10^d, its nearest integer, their distance and the scaled half
// gaps are all exact. Nine digits always read back as the float, so the search ends at a
// decimal below that bound, where a * 10^d stays under 10^9.
bool FindFixedShortest(float a, FixedDecimal& found)
{
    static const double kScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    uint32_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    // The gap to the next float above, 2^(exponent - 150), made from its bits; and below, half
    // of it where a is a power of two.
    const uint64_t gapBits = static_cast<uint64_t>(static_cast<int>(bits >> 23) - 150 + 1023) << 52;
    double gap = 0;
    std::memcpy(&gap, &gapBits, sizeof gap);
    const double halfAbove = gap * 0.5;
    const double halfBelow = (bits & 0x7FFFFFu) == 0 ? gap * 0.25 : halfAbove;
    const double wide = a;
    for (int d = 0; d <= 12; ++d) {
        const double scaled = wide * kScales[d];
        // The nearest integer (ties to even) by adding and taking away 2^52, exact below it.
        if (scaled >= 0x1p52) return false;
        const double n = (scaled + 0x1p52) - 0x1p52;
        const double distance = n - scaled;
        if (distance == 0.5 || distance == -0.5) return false;
        const double reach = (distance > 0 ? halfAbove : halfBelow) * kScales[d];
        const double off = std::fabs(distance);
        if (off == reach) return false;
        if (off > reach) continue;
        found.digits = static_cast<uint64_t>(n);
        found.decimals = d;
        return true;
    }
    return false;
}

// Whether a decimal found is still inside the fixed range: the value rounded to the next decade
// at its top (99999.99 as 100000) is not, nor one rounded below 0.001.
bool InFixedRange(const FixedDecimal& decimal)
{
    const int d = decimal.decimals;
    if (decimal.digits >= static_cast<uint64_t>(kFixedHigh) * kPowersOfTen[d]) return false;
    return d >= 3 ? decimal.digits >= kPowersOfTen[d - 3] : decimal.digits != 0;
}

}  // namespace

bool FixedShortest(float value, FixedDecimal& decimal)
{
    const float a = std::fabs(value);
    if (!(a >= static_cast<float>(kFixedLow) && a < static_cast<float>(kFixedHigh))) return false;
    decimal.negative = std::signbit(value);
    return FindFixedShortest(a, decimal) && InFixedRange(decimal);
}

bool FixedShortest(double value, FixedDecimal& decimal)
{
    const double a = std::fabs(value);
    if (!(a >= kFixedLow && a < kFixedHigh)) return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52);
    const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    const uint64_t mantissa = fraction | (uint64_t{1} << 52);
    decimal.negative = std::signbit(value);
    return FindFixedShortest(mantissa, 1075 - exponent, fraction == 0 && exponent > 1, 17, decimal) &&
           InFixedRange(decimal);
}

bool WellInside(const FixedDecimal& decimal, double value)
{
    const double a = std::fabs(value);
    uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    const int exponent = static_cast<int>(bits >> 52);
    const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    const int shift = 1075 - exponent;
    // A power of two has a narrower gap below; such values are left to the general conversion.
    if (fraction == 0 || exponent == 0 || shift <= 0 || shift > 64 || decimal.decimals > 16) return false;
    const Wide scaled = Wide{fraction | (uint64_t{1} << 52)} * kPowersOfTen[decimal.decimals];
    const Wide back = Wide{decimal.digits} << shift;
    const Wide distance = back > scaled ? back - scaled : scaled - back;
    // The half gap is 10^d / 2 in these units; within 15/16 of it.
    return distance * 32 < Wide{15} * kPowersOfTen[decimal.decimals];
}

char* WriteDecimal(char* out, const FixedDecimal& decimal)
{
    if (decimal.negative) *out++ = '-';
    return WriteScaled(out, decimal.digits, decimal.decimals);
}

char* WriteShortest(char* out, float value)
{
    FixedDecimal decimal;
    if (FixedShortest(value, decimal)) return WriteDecimal(out, decimal);
    return std::to_chars(out, out + kNumberTextRoom, value).ptr;
}

char* WriteShortest(char* out, double value)
{
    FixedDecimal decimal;
    if (FixedShortest(value, decimal)) return WriteDecimal(out, decimal);
    return std::to_chars(out, out + kNumberTextRoom, value).ptr;
}

char* WriteInteger(char* out, long long value) { return std::to_chars(out, out + kNumberTextRoom, value).ptr; }
char* WriteInteger(char* out, unsigned long long value)
{
    return std::to_chars(out, out + kNumberTextRoom, value).ptr;
}

std::string ShortestText(float value)
{
    char text[kNumberTextRoom];
    return std::string(text, WriteShortest(text, value));
}

std::string ShortestText(double value)
{
    char text[kNumberTextRoom];
    return std::string(text, WriteShortest(text, value));
}

}  // namespace kivclient
