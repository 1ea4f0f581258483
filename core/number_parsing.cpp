#include "number_parsing.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool MatchesNoCase(const char* text, const char* word)
{
    for (; *word != '\0'; ++text, ++word) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return true;
}

}  // namespace

double ParseDouble(const char* text, const char** end)
{
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (MatchesNoCase(p, "inf")) {
        const char* after = p + 3;
        if (MatchesNoCase(after, "inity")) after += 5;
        if (end != nullptr) *end = after;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (MatchesNoCase(p, "nan")) {
        const char* after = p + 3;
        if (*after == '(') {
            const char* q = after + 1;
            while ((*q >= '0' && *q <= '9') || (*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || *q == '_') ++q;
            if (*q == ')') after = q + 1;
        }
        if (end != nullptr) *end = after;
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    }
    // One pass finds the extent of the number and gathers its digits. A number of at most 19
    // significant digits whose decimal exponent is small enough is converted right away: its
    // digits and the power of ten are both exact doubles, so one multiplication or division
    // rounds once, exactly as the general conversion does. Any other number goes to from_chars.
    const char* q = p;
    bool digits = false;
    uint64_t mantissa = 0;
    int significant = 0;  // digits gathered into mantissa, leading zeros not counted
    bool dropped = false;  // a nonzero digit did not fit into mantissa
    int exponent = 0;      // of the last gathered digit's place, before the exponent part
    const auto gather = [&](char c, bool fraction) {
        if (mantissa == 0 && c == '0') {
            if (fraction) --exponent;
            return;
        }
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            ++significant;
            if (fraction) --exponent;
        } else {
            if (c != '0') dropped = true;
            if (!fraction) ++exponent;
        }
    };
    while (*q >= '0' && *q <= '9') {
        gather(*q, false);
        ++q;
        digits = true;
    }
    if (*q == '.') {
        ++q;
        while (*q >= '0' && *q <= '9') {
            gather(*q, true);
            ++q;
            digits = true;
        }
    }
    if (!digits) {
        if (end != nullptr) *end = text;
        return 0.0;
    }
    bool exponentFits = true;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        bool negativeExponent = false;
        if (*e == '+' || *e == '-') {
            negativeExponent = (*e == '-');
            ++e;
        }
        if (*e >= '0' && *e <= '9') {
            int written = 0;
            while (*e >= '0' && *e <= '9') {
                if (written < 1000) written = written * 10 + (*e - '0');
                ++e;
            }
            if (written >= 1000) exponentFits = false;
            exponent += negativeExponent ? -written : written;
            q = e;
        }
    }
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exponentFits && !dropped && mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        const double whole = static_cast<double>(mantissa);
        const double value = exponent < 0 ? whole / kPowersOfTen[-exponent] : whole * kPowersOfTen[exponent];
        if (end != nullptr) *end = q;
        return negative ? -value : value;
    }
    double value = 0.0;
    auto result = std::from_chars(p, q, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves value alone; tell overflow from underflow by the exponent's sign.
        const char* e = p;
        while (e < q && *e != 'e' && *e != 'E') ++e;
        bool tiny = false;
        if (e < q && e[1] == '-') tiny = true;
        if (e == q || !tiny) {
            // No negative exponent: either huge digits or a big exponent.
            const char* firstNonZero = p;
            while (firstNonZero < e && (*firstNonZero == '0' || *firstNonZero == '.')) ++firstNonZero;
            tiny = (firstNonZero == e);
        }
        value = tiny ? 0.0 : HUGE_VAL;
    }
    if (end != nullptr) *end = q;
    return negative ? -value : value;
}

int32_t ParseInt32Clamped(const char* text, const char** end)
{
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!(*p >= '0' && *p <= '9')) {
        if (end != nullptr) *end = text;
        return 0;
    }
    int64_t value = 0;
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!saturated) {
            value = value * 10 + (*p - '0');
            if (value > limit) saturated = true;
        }
    }
    if (end != nullptr) *end = p;
    if (saturated) return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(negative ? -value : value);
}
