// Conversions from double to int32 that are defined for every input.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

// Truncates toward zero, holding the result to the int32 range; NaN gives 0.
inline int32_t ClampToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Two's-complement arithmetic on int32 without the undefined behaviour of signed overflow.
inline int32_t WrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrappingSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
