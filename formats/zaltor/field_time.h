// Times of the Zaltor format: video field counts divided by the update rate.
#pragma once
#include <cmath>

// fields / rate in seconds. A rate of 0 (a header without a rate, or one set so by a client)
// would make every time infinite or NaN; such a quotient gives 0.0 instead.
inline double SecondsFromFields(double fields, double rate)
{
    const double seconds = fields / rate;
    return std::isfinite(seconds) ? seconds : 0.0;
}
