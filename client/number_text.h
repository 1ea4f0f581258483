// The text of a number as every writer of this system gives it: the shortest decimal form that
// reads back to the same float or double ("0.1", "1e-07", "nan", "-inf"), integers in decimal.
// Written straight into the caller's room, so that a writer of many numbers makes no text of
// its own per number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kivclient {

// Room enough for any number these write, sign and exponent included.
constexpr size_t kNumberTextRoom = 32;

// Each writes at out, which has kNumberTextRoom bytes of room, and gives the end.
char* WriteShortest(char* out, float value);
char* WriteShortest(char* out, double value);
char* WriteInteger(char* out, long long value);
char* WriteInteger(char* out, unsigned long long value);

std::string ShortestText(float value);
std::string ShortestText(double value);

// The shortest text of a value from 0.001 up to 100000 (either sign), where the fixed form is
// always the shortest: digits / 10^decimals. The writers above go through it; a writer of
// another form (JSON) builds on it.
struct FixedDecimal {
    uint64_t digits = 0;
    int decimals = 0;
    bool negative = false;
};
// False where the value lies outside that range, or its shortest text is left to the general
// conversion (a decimal on the edge of the value's rounding interval).
bool FixedShortest(float value, FixedDecimal& decimal);
bool FixedShortest(double value, FixedDecimal& decimal);
// Whether decimal lies well inside (within 15/16 of the half gap each way) the rounding
// interval of value, so that any shortest-digits conversion of value, even one that narrows the
// interval slightly, gives decimal's digits.
bool WellInside(const FixedDecimal& decimal, double value);
// The decimal in the fixed form, in kNumberTextRoom bytes.
char* WriteDecimal(char* out, const FixedDecimal& decimal);

}  // namespace kivclient
