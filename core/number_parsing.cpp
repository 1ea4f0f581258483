#include "number_parsing.h"

#include <cerrno>
#include <cstddef>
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

bool IsDigit(char c)
{
    return static_cast<unsigned>(c - '0') < 10u;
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

namespace {

// What one pass over a number's text finds: its extent and, for a decimal number, the digits
// of up to 19 significant places as an integer and the decimal exponent of the last of them.
struct DecimalScan {
    bool special = false;  // "inf" or "nan": value holds it
    double value = 0.0;
    bool negative = false;
    const char* begin = nullptr;  // the digits, after any sign
    const char* end = nullptr;    // past the number; the text itself when there is none
    uint64_t mantissa = 0;
    int exponent = 0;
    // The mantissa times ten to the exponent is the number exactly: no digit was dropped and
    // the exponent part was of a size that fits.
    bool gathered = true;
};

// Appends the digits at p to *mantissa (which wraps around after 19 significant digits; the
// caller counts them) and gives the end of the digits. Two digits a step halve the chain of
// multiplications; the second is looked at only after the first, so no byte past the text's
// end is read.
const char* GatherDigits(const char* p, uint64_t* mantissa)
{
    uint64_t value = *mantissa;
    while (IsDigit(p[0])) {
        if (!IsDigit(p[1])) {
            value = value * 10 + static_cast<unsigned>(p[0] - '0');
            ++p;
            break;
        }
        value = value * 100 + static_cast<unsigned>(p[0] - '0') * 10 + static_cast<unsigned>(p[1] - '0');
        p += 2;
    }
    *mantissa = value;
    return p;
}

DecimalScan ScanNumber(const char* text)
{
    DecimalScan scan;
    const char* p = text;
    while (IsSpace(*p)) ++p;
    if (*p == '+' || *p == '-') {
        scan.negative = (*p == '-');
        ++p;
    }
    // A number mostly begins with a digit; only a letter can begin "inf" or "nan".
    const bool letter = !IsDigit(*p) && *p != '.';
    if (letter && MatchesNoCase(p, "inf")) {
        const char* after = p + 3;
        if (MatchesNoCase(after, "inity")) after += 5;
        scan.special = true;
        scan.value = scan.negative ? -HUGE_VAL : HUGE_VAL;
        scan.end = after;
        return scan;
    }
    if (letter && MatchesNoCase(p, "nan")) {
        const char* after = p + 3;
        if (*after == '(') {
            const char* q = after + 1;
            while ((*q >= '0' && *q <= '9') || (*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || *q == '_') ++q;
            if (*q == ')') after = q + 1;
        }
        scan.special = true;
        scan.value = scan.negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        scan.end = after;
        return scan;
    }
    scan.begin = p;
    // The digits go into the mantissa in one loop per part; a number of more than 19
    // significant digits (which may wrap it around) is left to the general conversion.
    const char* q = p;
    while (*q == '0') ++q;
    uint64_t mantissa = 0;
    const char* first = q;
    q = GatherDigits(q, &mantissa);
    ptrdiff_t significant = q - first;
    int exponent = 0;
    bool digits = q != p;
    if (*q == '.') {
        ++q;
        const char* fraction = q;
        // Zeros in front of the first significant digit only move the point.
        if (mantissa == 0) {
            while (*q == '0') ++q;
        }
        const char* gathered = q;
        q = GatherDigits(q, &mantissa);
        significant += q - gathered;
        exponent = -static_cast<int>(q - fraction);
        digits = digits || q != fraction;
    }
    const bool dropped = significant > 19;
    if (!digits) {
        scan.special = true;
        scan.value = 0.0;
        scan.end = text;
        return scan;
    }
    bool exponentFits = true;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        bool negativeExponent = false;
        if (*e == '+' || *e == '-') {
            negativeExponent = (*e == '-');
            ++e;
        }
        if (IsDigit(*e)) {
            int written = 0;
            while (IsDigit(*e)) {
                if (written < 1000) written = written * 10 + (*e - '0');
                ++e;
            }
            if (written >= 1000) exponentFits = false;
            exponent += negativeExponent ? -written : written;
            q = e;
        }
    }
    scan.end = q;
    scan.mantissa = mantissa;
    scan.exponent = exponent;
    scan.gathered = exponentFits && !dropped;
    return scan;
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The mantissa and the power of ten, each an exact double, in one multiplication or division:
// rounded once, so exactly the value the general conversion gives.
bool ExactFastPath(const DecimalScan& scan, double* value)
{
    if (!scan.gathered || scan.mantissa > (uint64_t{1} << 53) || scan.exponent < -22 || scan.exponent > 22) return false;
    const double whole = static_cast<double>(scan.mantissa);
    *value = scan.exponent < 0 ? whole / kPowersOfTen[-scan.exponent] : whole * kPowersOfTen[scan.exponent];
    return true;
}

// The general conversion of the scanned digits: from_chars, with overflow and underflow told
// apart by the exponent's sign.
double GeneralConversion(const DecimalScan& scan)
{
    const char* p = scan.begin;
    const char* q = scan.end;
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
    return value;
}

double ScannedDouble(const DecimalScan& scan)
{
    if (scan.special) return scan.value;
    double value = 0.0;
    if (!ExactFastPath(scan, &value)) value = GeneralConversion(scan);
    return scan.negative ? -value : value;
}

// The single of value, the mantissa times or divided by an exact power of ten in one
// operation. With a mantissa that a double holds exactly, value is the exact double, and its
// single is the one strtod's double narrows to. With more digits, value is an estimate within
// two roundings of 2^-53; when everything that close rounds to one single, the exact double
// does too, and where it does not the single is not told (false).
bool NarrowedToSingle(double value, uint64_t mantissa, float* single)
{
    const float narrowed = static_cast<float>(value);
    if (mantissa > (uint64_t{1} << 53)) {
        const double slack = value * 0x1p-50;
        if (static_cast<float>(value - slack) != narrowed || static_cast<float>(value + slack) != narrowed) return false;
    }
    *single = narrowed;
    return true;
}

// The form nearly every number of a data line has: an optional minus and at most 19 digits with
// at most one point among them, no exponent. Its single is the exact double's, rounded once
// more, as the general path gives it. false, with nothing given, for any other form and where
// an estimate of the double lies too close to a single's rounding boundary.
bool PlainDecimalAsSingle(const char* text, const char** end, float* single)
{
    const char* p = text;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    const char* const digits = p;
    uint64_t mantissa = 0;
    p = GatherDigits(p, &mantissa);
    ptrdiff_t count = p - digits;
    ptrdiff_t places = 0;
    if (*p == '.') {
        const char* const fraction = ++p;
        p = GatherDigits(p, &mantissa);
        places = p - fraction;
        count += places;
    }
    // Nineteen digits cannot wrap the mantissa around; an 'e' or 'E' may begin an exponent.
    if (count == 0 || count > 19 || (*p | 0x20) == 'e') return false;
    const double whole = static_cast<double>(mantissa);
    float value = 0.0f;
    if (!NarrowedToSingle(places > 0 ? whole / kPowersOfTen[places] : whole, mantissa, &value)) return false;
    *single = negative ? -value : value;
    if (end != nullptr) *end = p;
    return true;
}

}  // namespace

double ParseDouble(const char* text, const char** end)
{
    const DecimalScan scan = ScanNumber(text);
    if (end != nullptr) *end = scan.end;
    return ScannedDouble(scan);
}

float ParseDoubleAsSingle(const char* text, const char** end)
{
    float plain = 0.0f;
    if (PlainDecimalAsSingle(text, end, &plain)) return plain;
    const DecimalScan scan = ScanNumber(text);
    if (end != nullptr) *end = scan.end;
    if (!scan.special && scan.gathered && scan.exponent >= -22 && scan.exponent <= 22) {
        const double whole = static_cast<double>(scan.mantissa);
        const double value = scan.exponent < 0 ? whole / kPowersOfTen[-scan.exponent] : whole * kPowersOfTen[scan.exponent];
        float single = 0.0f;
        if (NarrowedToSingle(value, scan.mantissa, &single)) return scan.negative ? -single : single;
    }
    return static_cast<float>(ScannedDouble(scan));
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
