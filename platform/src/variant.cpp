// VARIANT life cycle and the standard conversions between numeric, boolean and text types.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "oleauto.h"

// Manages the life cycle of VARIANT values and converts them between numeric, boolean and text
// types. Clearing and copying follow one ownership rule: a by-value VARIANT owns its text, array
// or object reference, while one marked VT_BYREF only points at storage held elsewhere. A
// conversion first reads through any reference, then reduces the source to a Scalar, range-checks
// and rounds it for the target type, and stores it in a separate result. The destination is
// cleared only once that result exists, so it must hold a valid VARIANT beforehand; initialization
// is the one operation here that never reads the old contents.
EXTERN_C void VariantInit(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

namespace {

// Rejects the vector and reserved flags but ignores VT_ARRAY and VT_BYREF, because VT_TYPEMASK
// strips them before the switch. VT_ARRAY | VT_I4 is therefore accepted on the strength of VT_I4
// alone.
bool IsKnownType(VARTYPE vt)
{
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT:
    case VT_UINT: case VT_RECORD: case VT_INT_PTR: case VT_UINT_PTR:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Releases what the VARIANT owns and leaves it VT_EMPTY. The type is checked before anything is
// touched, so an unknown vt comes back as an error with the contents unchanged.
EXTERN_C HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!IsKnownType(vt)) return DISP_E_BADVARTYPE;
    // A by-reference VARIANT does not own its target, so it is only reset and the value it points
    // at stays alive.
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            // Returning here keeps the VARIANT as it was, still holding the array that could not
            // be destroyed.
            if (FAILED(hr)) return hr;
        } else {
            switch (vt) {
            case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                // The object pointer may be null in a VARIANT of this type, which then has nothing
                // to release. VT_DISPATCH can go through punkVal because IDispatch derives from
                // IUnknown.
                if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
                break;
            default: break;
            }
        }
    }
    std::memset(pvarg, 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

// Builds a complete, owned duplicate in a local first and replaces the destination last, so a
// failed allocation or array copy leaves the destination untouched. A by-reference source is
// copied as a reference; VariantCopyInd is the variant of this that follows it.
EXTERN_C HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (!IsKnownType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    // Copying onto itself must stop here, because clearing the destination further down would also
    // destroy the source.
    if (pvargDest == pvargSrc) return S_OK;
    VARIANT copy;
    // This bitwise copy shares the source's pointers. The branches below replace or add a
    // reference to the owned ones; until they have done so, the local must not be cleared.
    std::memcpy(&copy, pvargSrc, sizeof(VARIANT));
    const VARTYPE vt = pvargSrc->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            // A null text is copied as an empty one, as the system does.
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                                 SysStringByteLen(pvargSrc->bstrVal));
            if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal != nullptr) {
            // The copy shares the object, so it needs a reference of its own to match the Release
            // that VariantClear will make on it.
            pvargSrc->punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination refused to be cleared, so the duplicate has no owner and is released
        // here.
        VariantClear(&copy);
        return hr;
    }
    // Ownership moves to the destination with the bits, which is why the local is not cleared
    // afterwards.
    std::memcpy(pvargDest, &copy, sizeof(VARIANT));
    return S_OK;
}

namespace {

// Reads the value a by-reference VARIANT points at into a by-value one (no copy of texts).
// A chain of VARIANTs that refer to VARIANTs ends after a few steps, even one that refers
// to itself.
HRESULT Dereference(const VARIANT* source, VARIANT* out, int depth = 0)
{
    VariantInit(out);
    if (depth > 4) return DISP_E_BADVARTYPE;
    // Only the reference flag is removed. An array keeps VT_ARRAY here, so a reference to an array
    // of VARIANTs does not match the VT_VARIANT test below.
    const VARTYPE vt = static_cast<VARTYPE>(source->vt & ~VT_BYREF);
    if (source->byref == nullptr) return E_INVALIDARG;
    if (vt == VT_VARIANT) {
        const VARIANT* inner = source->pvarVal;
        if (inner->vt & VT_BYREF) return Dereference(inner, out, depth + 1);
        std::memcpy(out, inner, sizeof(VARIANT));
        return S_OK;
    }
    out->vt = vt;
    if (vt & VT_ARRAY) {
        out->parray = *source->pparray;
        return S_OK;
    }
    // Cases are grouped by storage size, since the bits are moved unchanged and out->vt already
    // says how to read them. For example, VT_UI2 and VT_BOOL both travel through the 16-bit iVal.
    switch (vt) {
    case VT_I1: case VT_UI1: out->bVal = *source->pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: out->iVal = *source->piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: out->lVal = *source->plVal; break;
    case VT_R4: out->fltVal = *source->pfltVal; break;
    case VT_R8: case VT_DATE: out->dblVal = *source->pdblVal; break;
    case VT_I8: case VT_UI8: case VT_CY: out->llVal = *source->pllVal; break;
    case VT_BSTR: out->bstrVal = *source->pbstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH: out->punkVal = *source->ppunkVal; break;
    // A DECIMAL occupies the whole VARIANT, including the bytes of vt, so assigning it overwrites
    // the type and vt has to be set again.
    case VT_DECIMAL: out->decVal = *source->pdecVal; out->vt = VT_DECIMAL; break;
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

}  // namespace

// Follows a reference and stores an independent by-value copy in the destination; a source that is
// not a reference goes straight to VariantCopy.
EXTERN_C HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
    VARIANT value;
    HRESULT hr = Dereference(pvargSrc, &value);
    if (FAILED(hr)) return hr;
    VARIANT copy;
    // VariantCopy clears its destination, so the local needs a valid type before it is passed in.
    VariantInit(&copy);
    // The borrowed value is duplicated before the destination is cleared, because the source may
    // refer to something the destination owns.
    hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    VariantClear(pvarDest);
    std::memcpy(pvarDest, &copy, sizeof(VARIANT));
    return S_OK;
}

namespace {

// A source value reduced to what the conversions need.
struct Scalar {
    enum Kind { Signed, Unsigned, Real, Text, Empty } kind = Empty;
    int64_t s = 0;
    uint64_t u = 0;
    double r = 0;
    bool isBool = false;
    bool isSingle = false;
    BSTR text = nullptr;
};

// Types without a case here, such as VT_NULL, VT_DECIMAL, objects and arrays, end as a type
// mismatch, so they convert only through the shortcuts Convert takes earlier.
HRESULT ToScalar(const VARIANT& v, Scalar* out)
{
    switch (v.vt) {
    case VT_EMPTY: out->kind = Scalar::Empty; return S_OK;
    case VT_I1: out->kind = Scalar::Signed; out->s = v.cVal; return S_OK;
    case VT_UI1: out->kind = Scalar::Signed; out->s = v.bVal; return S_OK;
    case VT_I2: out->kind = Scalar::Signed; out->s = v.iVal; return S_OK;
    case VT_UI2: out->kind = Scalar::Signed; out->s = v.uiVal; return S_OK;
    case VT_I4: case VT_INT: out->kind = Scalar::Signed; out->s = v.lVal; return S_OK;
    // Unsigned types of up to 32 bits fit in int64_t, so they share the Signed path; 4294967295
    // stays positive there. Only VT_UI8 needs the Unsigned kind.
    case VT_UI4: case VT_UINT: out->kind = Scalar::Signed; out->s = v.ulVal; return S_OK;
    case VT_I8: out->kind = Scalar::Signed; out->s = v.llVal; return S_OK;
    case VT_UI8: out->kind = Scalar::Unsigned; out->u = v.ullVal; return S_OK;
    // A boolean converts as the 16-bit number it holds (VARIANT_TRUE is -1).
    case VT_BOOL: out->kind = Scalar::Signed; out->s = v.boolVal; out->isBool = true; return S_OK;
    case VT_R4: out->kind = Scalar::Real; out->r = v.fltVal; out->isSingle = true; return S_OK;
    case VT_R8: case VT_DATE: out->kind = Scalar::Real; out->r = v.dblVal; return S_OK;
    // Currency is an integer counting ten-thousandths, so a stored 12345 becomes 1.2345.
    case VT_CY: out->kind = Scalar::Real; out->r = static_cast<double>(v.cyVal.int64) / 10000.0; return S_OK;
    case VT_BSTR: out->kind = Scalar::Text; out->text = v.bstrVal; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

bool IsBlank(OLECHAR c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Only the first argument is folded to lower case, so the second must already be written in lower
// case.
bool EqualsNoCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The text without surrounding blanks, as ASCII; false if it holds other characters.
bool TrimmedAscii(BSTR text, std::string* out)
{
    // A null BSTR has length 0, so it gives an empty string and success, just like a text of
    // blanks. Callers that need content must test for emptiness themselves.
    const UINT length = SysStringLen(text);
    UINT begin = 0, end = length;
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    out->clear();
    for (UINT i = begin; i < end; ++i) {
        if (text[i] >= 0x80) return false;
        out->push_back(static_cast<char>(text[i]));
    }
    return true;
}

// A number in the C locale's form: sign, digits, point, exponent; the whole text must be used.
HRESULT ParseNumber(BSTR text, double* value)
{
    std::string s;
    // Null, empty and blank texts are mismatches, unlike VT_EMPTY, which converts to 0.
    if (!TrimmedAscii(text, &s) || s.empty()) return DISP_E_TYPEMISMATCH;
    // "&H1F" and "&O17": hexadecimal and octal whole numbers.
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        const int base = (s[1] == 'H' || s[1] == 'h') ? 16 : 8;
        uint64_t number = 0;
        auto result = std::from_chars(s.data() + 2, s.data() + s.size(), number, base);
        // Testing the end position first separates bad digits from size: "&H1G" stops at the G and
        // is a mismatch, while a run of valid digits too long for 64 bits is consumed whole and
        // reported as overflow. "&H1F" gives 31 and "&O17" gives 15.
        if (result.ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
        if (result.ec != std::errc()) return DISP_E_OVERFLOW;
        *value = static_cast<double>(number);
        return S_OK;
    }
    size_t start = 0;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        start = 1;
    }
    // Requiring a digit or point here keeps out a second sign, as in "+-5", and the words "inf"
    // and "nan", which std::from_chars would otherwise read as numbers.
    if (start >= s.size() || !(s[start] == '.' || (s[start] >= '0' && s[start] <= '9'))) return DISP_E_TYPEMISMATCH;
    double parsed = 0;
    auto result = std::from_chars(s.data() + start, s.data() + s.size(), parsed, std::chars_format::general);
    // Leftover characters make the whole text invalid: "12abc" stops after 12 and is a mismatch.
    if (result.ptr != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
    if (result.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (result.ec != std::errc()) return DISP_E_TYPEMISMATCH;
    *value = negative ? -parsed : parsed;
    return S_OK;
}

// Rounds half to even, as the Automation conversions do.
HRESULT RealToSigned(double r, int64_t low, int64_t high, int64_t* out)
{
    // Comparisons with NaN are false, so it would slip past the range test below and reach the
    // integer cast.
    if (std::isnan(r)) return DISP_E_OVERFLOW;
    // Rounding comes before the range test. In the default rounding mode 2.5 becomes 2 and 3.5
    // becomes 4; for a limit of 255, 255.4 fits while 255.5 rounds to 256 and overflows.
    const double rounded = std::nearbyint(r);
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high)) return DISP_E_OVERFLOW;
    *out = static_cast<int64_t>(rounded);
    return S_OK;
}

// Fits any Scalar into the inclusive range low to high, and writes the output only on success.
// Reals and texts share the rounding of RealToSigned, so the text "2.5" gives 2.
HRESULT ScalarToSigned(const Scalar& v, int64_t low, int64_t high, int64_t* out)
{
    switch (v.kind) {
    case Scalar::Empty: *out = 0; return S_OK;
    case Scalar::Signed:
        if (v.s < low || v.s > high) return DISP_E_OVERFLOW;
        *out = v.s;
        return S_OK;
    case Scalar::Unsigned:
        // The cast relies on high not being negative, which holds for the limits Convert passes.
        if (v.u > static_cast<uint64_t>(high)) return DISP_E_OVERFLOW;
        *out = static_cast<int64_t>(v.u);
        return S_OK;
    case Scalar::Real: return RealToSigned(v.r, low, high, out);
    case Scalar::Text: {
        double r;
        HRESULT hr = ParseNumber(v.text, &r);
        if (FAILED(hr)) return hr;
        return RealToSigned(r, low, high, out);
    }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ScalarToReal(const Scalar& v, double* out)
{
    switch (v.kind) {
    case Scalar::Empty: *out = 0; return S_OK;
    case Scalar::Signed: *out = static_cast<double>(v.s); return S_OK;
    case Scalar::Unsigned: *out = static_cast<double>(v.u); return S_OK;
    case Scalar::Real: *out = v.r; return S_OK;
    case Scalar::Text: return ParseNumber(v.text, out);
    }
    return DISP_E_TYPEMISMATCH;
}

// Numbers are compared with zero without rounding, so 0.5 is true although it would convert to the
// integer 0.
HRESULT ScalarToBool(const Scalar& v, bool* out)
{
    switch (v.kind) {
    case Scalar::Empty: *out = false; return S_OK;
    case Scalar::Signed: *out = v.s != 0; return S_OK;
    case Scalar::Unsigned: *out = v.u != 0; return S_OK;
    case Scalar::Real: *out = v.r != 0; return S_OK;
    case Scalar::Text: {
        std::string s;
        // The words are tried first, in any letter case and with or without the # marks. Other
        // text falls through to ParseNumber, so "0" is false, "2" is true and "yes" is a mismatch.
        if (TrimmedAscii(v.text, &s)) {
            if (EqualsNoCase(s, "true") || EqualsNoCase(s, "#true#")) { *out = true; return S_OK; }
            if (EqualsNoCase(s, "false") || EqualsNoCase(s, "#false#")) { *out = false; return S_OK; }
        }
        double r;
        HRESULT hr = ParseNumber(v.text, &r);
        if (FAILED(hr)) return hr;
        *out = r != 0;
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

// Precision counts significant digits, and the general format drops trailing zeros and picks an
// exponent when it is shorter to do so by the printf %g rules. With 15 digits, 0.1 gives "0.1" and
// 1e20 gives "1E+20".
std::string FormatReal(double value, int precision)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Handling zero here also turns negative zero into "0" instead of "-0".
    if (value == 0) return "0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    // std::to_chars writes no terminator, so the string is built from the returned end pointer.
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == 'e') c = 'E';
    }
    return text;
}

HRESULT ScalarToText(const Scalar& v, USHORT flags, BSTR* out)
{
    std::string text;
    switch (v.kind) {
    case Scalar::Empty: break;
    case Scalar::Text:
        *out = v.text == nullptr ? SysAllocStringLen(nullptr, 0)
                                 : SysAllocStringByteLen(reinterpret_cast<LPCSTR>(v.text), SysStringByteLen(v.text));
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    case Scalar::Signed:
        // Without either flag a boolean is written as its number, so VARIANT_TRUE gives "-1" and
        // VARIANT_FALSE gives "0".
        if (v.isBool && (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))) {
            text = v.s != 0 ? "True" : "False";
        } else {
            text = std::to_string(v.s);
        }
        break;
    case Scalar::Unsigned: text = std::to_string(v.u); break;
    // A single holds about 7 decimal digits. Printing its widened value with 15 would show
    // conversion noise: 0.1 as VT_R4 would read "0.100000001490116".
    case Scalar::Real: text = FormatReal(v.r, v.isSingle ? 7 : 15); break;
    }
    // Passing null allocates the characters without filling them; the loop then widens each one,
    // which is enough because the text is pure ASCII.
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (result == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < text.size(); ++i) result[i] = static_cast<OLECHAR>(text[i]);
    *out = result;
    return S_OK;
}

// Bytes of an integer type, 0 for any other type.
int IntegerWidth(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: return 8;
    default: return 0;
    }
}

// Expects a source that is no longer a reference and writes to a result whose old contents are
// ignored. Shortcuts for equal types, VT_EMPTY, VT_NULL, VT_VARIANT and same-sized integers come
// first; everything else passes through a Scalar. On success the caller owns the result.
HRESULT Convert(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT* result)
{
    VariantInit(result);
    if (vt == source.vt) return VariantCopy(result, &source);
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (source.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        result->vt = VT_NULL;
        return S_OK;
    }
    // The result keeps the source's own type, since a by-value VARIANT already is what was asked
    // for.
    if (vt == VT_VARIANT) return VariantCopy(result, &source);
    // Integers of the same size, signed or not, and booleans to any integer keep their bits,
    // as the system's conversions do (-3 as VT_I1 becomes 253 as VT_UI1; VARIANT_TRUE 255).
    const int sourceWidth = IntegerWidth(source.vt);
    const int targetWidth = IntegerWidth(vt);
    if (targetWidth != 0 && (source.vt == VT_BOOL || sourceWidth == targetWidth)) {
        uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(source.boolVal));
        // Bits starts as the sign-extended boolean. For an integer source its low bytes are
        // replaced by the source's, and since both widths are then equal, the leftover high bytes
        // never reach the result.
        if (source.vt != VT_BOOL) std::memcpy(&bits, &source.llVal, static_cast<size_t>(sourceWidth));
        result->ullVal = 0;
        std::memcpy(&result->llVal, &bits, static_cast<size_t>(targetWidth));
        result->vt = vt;
        return S_OK;
    }
    Scalar value;
    HRESULT hr = ToScalar(source, &value);
    if (FAILED(hr)) return hr;
    int64_t integer = 0;
    // The status is checked once after the switch. A failed integer conversion leaves integer at
    // 0, so the casts in these cases store a harmless value that is then discarded.
    switch (vt) {
    case VT_I1: hr = ScalarToSigned(value, -128, 127, &integer); result->cVal = static_cast<CHAR>(integer); break;
    case VT_UI1: hr = ScalarToSigned(value, 0, 255, &integer); result->bVal = static_cast<BYTE>(integer); break;
    case VT_I2: hr = ScalarToSigned(value, -32768, 32767, &integer); result->iVal = static_cast<SHORT>(integer); break;
    case VT_UI2: hr = ScalarToSigned(value, 0, 65535, &integer); result->uiVal = static_cast<USHORT>(integer); break;
    case VT_I4:
    case VT_INT:
        hr = ScalarToSigned(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &integer);
        result->lVal = static_cast<LONG>(integer);
        break;
    case VT_UI4:
    case VT_UINT:
        hr = ScalarToSigned(value, 0, std::numeric_limits<uint32_t>::max(), &integer);
        result->ulVal = static_cast<ULONG>(integer);
        break;
    case VT_I8:
        hr = ScalarToSigned(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), &integer);
        result->llVal = integer;
        break;
    case VT_UI8:
        if (value.kind == Scalar::Unsigned) {
            result->ullVal = value.u;
        } else {
            hr = ScalarToSigned(value, 0, std::numeric_limits<int64_t>::max(), &integer);
            result->ullVal = static_cast<ULONGLONG>(integer);
        }
        break;
    case VT_R4: {
        double r = 0;
        hr = ScalarToReal(value, &r);
        // Values beyond the range of a float, infinities included, are reported as overflow. The
        // status is tested first so that an earlier parse error is kept.
        if (SUCCEEDED(hr) && std::fabs(r) > FLT_MAX) hr = DISP_E_OVERFLOW;
        result->fltVal = static_cast<FLOAT>(r);
        break;
    }
    case VT_R8:
    case VT_DATE: hr = ScalarToReal(value, &result->dblVal); break;
    case VT_CY: {
        double r = 0;
        hr = ScalarToReal(value, &r);
        // Scaling to ten-thousandths happens before rounding, so 1.23456 becomes 12345.6 and is
        // stored as 12346, meaning 1.2346.
        if (SUCCEEDED(hr)) hr = RealToSigned(r * 10000.0, std::numeric_limits<int64_t>::min() / 2,
                                             std::numeric_limits<int64_t>::max() / 2, &result->cyVal.int64);
        break;
    }
    case VT_BOOL: {
        bool b = false;
        hr = ScalarToBool(value, &b);
        result->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    }
    case VT_BSTR: hr = ScalarToText(value, flags, &result->bstrVal); break;
    default: return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) {
        VariantInit(result);
        return hr;
    }
    // The type is set only after the payload is valid, so a failed conversion hands back VT_EMPTY
    // and nothing to release.
    result->vt = vt;
    return S_OK;
}

}  // namespace

// Converts a source, by value or by reference, and replaces the destination only after the
// conversion has succeeded. The locale parameter is unnamed and has no influence on the outcome.
EXTERN_C HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    if (!IsKnownType(pvarSrc->vt) || !IsKnownType(vt)) return DISP_E_BADVARTYPE;
    VARIANT source;
    if (pvarSrc->vt & VT_BYREF) {
        HRESULT hr = Dereference(pvarSrc, &source);
        if (FAILED(hr)) return hr;
    } else {
        // This is a borrowed bitwise view of the source. It is never cleared, because the texts
        // and objects in it still belong to the caller's VARIANT.
        std::memcpy(&source, pvarSrc, sizeof(VARIANT));
    }
    VARIANT result;
    // The result is built apart, so the source may be the destination.
    HRESULT hr = Convert(source, wFlags, vt, &result);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The result may own a new text or reference, which would leak if the destination could
        // not take it.
        VariantClear(&result);
        return hr;
    }
    std::memcpy(pvargDest, &result, sizeof(VARIANT));
    return S_OK;
}

EXTERN_C HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, 0x0400, wFlags, vt);
}
