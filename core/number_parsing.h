// Text-to-number conversions that never depend on the process's numeric locale: the decimal
// separator is always a point. They accept the forms of the C library's conversions
// (leading white space, a sign, digits, a fraction, an exponent, "inf", "nan").
#pragma once
#include <cstdint>

// Like strtod: parses the longest valid prefix; *end (if given) points past it, or at text
// when nothing was parsed (the result is then 0). Out-of-range values give +-HUGE_VAL or 0.
double ParseDouble(const char* text, const char** end = nullptr);

// ParseDouble's value narrowed to a single, bit for bit; a number of more digits than a double
// holds exactly is mostly narrowed without the general conversion.
float ParseDoubleAsSingle(const char* text, const char** end = nullptr);

// Like atoi, but defined on every input: a run of digits beyond the int32 range gives
// INT32_MAX or INT32_MIN. Leading white space and a sign are accepted; no digits gives 0.
int32_t ParseInt32Clamped(const char* text, const char** end = nullptr);
