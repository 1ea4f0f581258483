/*
 * Converts a VARIANT by its type tag, into text or into JSON. ValueText and ValueJson handle the
 * same set of types and share the shortest float form, so a change to one switch usually needs the
 * same change in the other.
 */
#include "record_values.h"

#include <cmath>
#include <cstdlib>

#include "number_text.h"
#include "utf_text.h"

namespace kivfile {
namespace {

template <typename T>
std::string Shortest(T value)
{
    return kivclient::ShortestText(value);
}

// Widening the float 0.1 directly would print 0.10000000149011612; reading its text "0.1" as a
// double prints 0.1. NaN and the infinities have no JSON number and become null.
template <typename T>
nlohmann::ordered_json FloatJson(T value)
{
    if (!std::isfinite(value)) return nullptr;
    // nlohmann keeps doubles only; the double nearest to the float's shortest text prints as
    // that text again.
    return std::strtod(Shortest(value).c_str(), nullptr);
}

}  // namespace

std::string ShortestText(float value) { return Shortest(value); }
std::string ShortestText(double value) { return Shortest(value); }

std::string ValueText(const VARIANT& value, BooleanStyle booleans)
{
    switch (V_VT(&value)) {
    case VT_I1: return std::to_string(static_cast<int>(V_I1(&value)));
    case VT_UI1: return std::to_string(static_cast<unsigned>(V_UI1(&value)));
    case VT_I2: return std::to_string(V_I2(&value));
    case VT_UI2: return std::to_string(V_UI2(&value));
    case VT_I4: return std::to_string(V_I4(&value));
    case VT_UI4: return std::to_string(V_UI4(&value));
    case VT_R4: return Shortest(V_R4(&value));
    case VT_R8: return Shortest(V_R8(&value));
    case VT_BOOL:
        // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE and a true value is written as
        // 1.
        if (booleans == BooleanStyle::Numbers) return V_BOOL(&value) != VARIANT_FALSE ? "1" : "0";
        return V_BOOL(&value) != VARIANT_FALSE ? "true" : "false";
    case VT_BSTR: return Utf8FromBstr(V_BSTR(&value));
    // A type without a case gives the same empty text as an empty VARIANT.
    default: return std::string();
    }
}

nlohmann::ordered_json ValueJson(const VARIANT& value, BooleanStyle booleans)
{
    switch (V_VT(&value)) {
    case VT_I1: return static_cast<int>(V_I1(&value));
    case VT_UI1: return static_cast<unsigned>(V_UI1(&value));
    case VT_I2: return V_I2(&value);
    case VT_UI2: return V_UI2(&value);
    case VT_I4: return V_I4(&value);
    case VT_UI4: return V_UI4(&value);
    case VT_R4: return FloatJson(V_R4(&value));
    case VT_R8: return FloatJson(V_R8(&value));
    case VT_BOOL:
        if (booleans == BooleanStyle::Numbers) return V_BOOL(&value) != VARIANT_FALSE ? 1 : 0;
        return V_BOOL(&value) != VARIANT_FALSE;
    case VT_BSTR: return Utf8FromBstr(V_BSTR(&value));
    default: return nullptr;
    }
}

void ClearValues(std::vector<VARIANT>& values)
{
    // A VARIANT has no destructor, so emptying the vector alone would leak the strings its
    // elements own.
    for (VARIANT& v : values) VariantClear(&v);
    values.clear();
}

}  // namespace kivfile
