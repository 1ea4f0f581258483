// The conformance program of the platform layer: prints, one line per input, what the
// Automation and text functions that the library relies on give for a table of inputs.
// Built for Linux over our platform layer and for Windows over the system's own functions,
// from this one source; the two outputs are compared line for line. Inputs where Wine is
// known to differ from Windows are not in the table; each such input is named, with the
// difference, where it would be.
//
// The closing line "N passed, M failed" counts the rows: a row fails when a result breaks a
// rule that holds on every platform (a copy that is not equal to its source, a length that
// does not match what was allocated); everything else is for the comparison.
#include <windows.h>
#include <oleauto.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both counters change only in Row. main reads them once every group of rows has run, for the
// closing line and the exit code.
int g_rows = 0;
int g_failed = 0;

// A row that is only there for the comparison leaves consistent at its default and counts as
// passed. A broken rule adds one to g_failed and marks the line itself, so the failing input can
// be found in the output.
void Row(const std::string& text, bool consistent = true)
{
    ++g_rows;
    if (!consistent) ++g_failed;
    std::printf("%s%s\n", text.c_str(), consistent ? "" : "  [inconsistent]");
}

// The width is a minimum, not a limit: Hex(0x80, 4) gives "0x0080", and a value with more digits
// prints in full. Callers that want the digits alone cut the "0x" off with substr(2).
std::string Hex(unsigned long value, int digits = 8)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*lX", digits, value);
    return text;
}

std::string Hr(HRESULT hr)
{
    // HRESULT is signed, and unsigned long has 64 bits on Linux. Without the step through
    // unsigned, a failure such as 0x80070057 would be sign-extended there to 0xFFFFFFFF80070057
    // and differ from the Windows line.
    return Hex(static_cast<unsigned long>(static_cast<unsigned>(hr)));
}

std::string Num(double value)
{
    // Handled before to_chars, whose text for a NaN may carry a sign or a payload that depends on
    // the C++ library.
    if (std::isnan(value)) return "nan";
    char text[64];
    // to_chars writes the shortest digits that read back as the same value and ignores the locale,
    // so equal values give equal text in both builds. It writes no terminator, which is why the
    // string is built from the end pointer it returns.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Kept apart from the double overload because the shortest form depends on the type: 0.1f prints
// as 0.1 here, but widened to double it would print as 0.10000000149011612.
std::string Num(float value)
{
    if (std::isnan(value)) return "nan";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Callers cast integers to long long because a plain int or LONG converts equally well to double,
// float and long long, and the call would be ambiguous.
std::string Num(long long value)
{
    return std::to_string(value);
}

// A wide text as its code units: printable ASCII as itself, anything else as <U+XXXX>.
std::string Units(const OLECHAR* text, size_t length)
{
    if (text == nullptr) return "<null>";
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        // Going through char16_t gives a value from 0 to 0xFFFF, so a unit with its top bit set
        // cannot turn into a large sign-extended number.
        const unsigned c = static_cast<char16_t>(text[i]);
        // The quote and "<" are escaped too, since they delimit the output: a quote in the text
        // becomes <U+0022> and cannot be taken for the end. A surrogate pair shows as two separate
        // units.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '<') out += static_cast<char>(c);
        else out += "<U+" + Hex(c, 4).substr(2) + ">";
    }
    return out + "\"";
}

std::string Units(BSTR text)
{
    // The length comes from the BSTR's own prefix, not from a search for a zero, so "a", U+0000,
    // "b" prints all three units. A null BSTR stays distinct from an empty one, although
    // SysStringLen gives 0 for both.
    return text == nullptr ? "<null>" : Units(text, SysStringLen(text));
}

std::string Bytes(const char* bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        // The cast to unsigned char keeps bytes from 0x80 on at two digits; as a negative char,
        // 0xE9 would print as FFFFFFE9. With length 0 the pointer is never read and the result is
        // "[]".
        out += (i == 0 ? "" : " ") + Hex(static_cast<unsigned char>(bytes[i]), 2).substr(2);
    }
    return "[" + out + "]";
}

// The tag decides which union member is read. A tag without a case prints as its number only,
// because nothing is known here about what its payload holds.
std::string Describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1 " + Num(static_cast<long long>(v.cVal));
    case VT_UI1: return "UI1 " + Num(static_cast<long long>(v.bVal));
    case VT_I2: return "I2 " + Num(static_cast<long long>(v.iVal));
    case VT_UI2: return "UI2 " + Num(static_cast<long long>(v.uiVal));
    case VT_I4: return "I4 " + Num(static_cast<long long>(v.lVal));
    case VT_UI4: return "UI4 " + Num(static_cast<long long>(v.ulVal));
    case VT_R4: return "R4 " + Num(v.fltVal);
    case VT_R8: return "R8 " + Num(v.dblVal);
    // Printed as the raw number, so VARIANT_TRUE shows as -1 and the odd value made by Bool(1)
    // shows as 1 instead of both reading "true".
    case VT_BOOL: return "BOOL " + Num(static_cast<long long>(v.boolVal));
    case VT_BSTR: return "BSTR " + Units(v.bstrVal);
    case VT_ERROR: return "ERROR " + Hr(v.scode);
    default: return "VT " + Hex(v.vt, 4);
    }
}

// Sets the tag only; the caller stores the member that belongs to it. The short helpers below pair
// each tag with its member, so that Describe later reads the one that was written.
VARIANT Make(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

VARIANT I1(signed char x) { VARIANT v = Make(VT_I1); v.cVal = static_cast<char>(x); return v; }
VARIANT UI1(unsigned char x) { VARIANT v = Make(VT_UI1); v.bVal = x; return v; }
VARIANT I2(short x) { VARIANT v = Make(VT_I2); v.iVal = x; return v; }
VARIANT UI2(unsigned short x) { VARIANT v = Make(VT_UI2); v.uiVal = x; return v; }
VARIANT I4(LONG x) { VARIANT v = Make(VT_I4); v.lVal = x; return v; }
VARIANT UI4(ULONG x) { VARIANT v = Make(VT_UI4); v.ulVal = x; return v; }
VARIANT R4(float x) { VARIANT v = Make(VT_R4); v.fltVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Make(VT_R8); v.dblVal = x; return v; }
VARIANT Bool(VARIANT_BOOL x) { VARIANT v = Make(VT_BOOL); v.boolVal = x; return v; }
// The VARIANT owns the new string, so whoever calls Str must release it with VariantClear.
// Str(nullptr) gives a VT_BSTR whose pointer is null, which CopyRows uses as a case of its own.
VARIANT Str(const OLECHAR* x) { VARIANT v = Make(VT_BSTR); v.bstrVal = SysAllocString(x); return v; }

const char* VtName(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_I2: return "VT_I2";
    case VT_UI2: return "VT_UI2";
    case VT_I4: return "VT_I4";
    case VT_UI4: return "VT_UI4";
    case VT_R4: return "VT_R4";
    case VT_R8: return "VT_R8";
    case VT_BOOL: return "VT_BOOL";
    case VT_BSTR: return "VT_BSTR";
    default: return "VT_?";
    }
}

// Runs each source against each target into a fresh VARIANT, then once more in place to VT_R4. The
// sources own their strings and are left unchanged until the last loop clears them.
void ChangeTypeRows()
{
    // Sources as the readers make them, and the edges of each conversion. Texts are in the
    // invariant forms only: how "1,5" or a thousands separator reads depends on the user's
    // locale, which the two platforms do not share.
    std::vector<VARIANT> sources = {
        I1(-3),          UI1(200),          I2(-32768),       I2(1234),          UI2(65535),       I4(0),
        I4(-1),          I4(16777217),      I4(2147483647),   UI4(4294967295u),  R4(1.5f),         R4(-0.0f),
        R8(0.5),         R8(1.5),           R8(2.5),          R8(-2.5),          R8(-0.5),         R8(0.1),
        R8(1e10),        R8(-1e10),         R8(3.4e38),       R8(1e39),          R8(1e-50),        R8(123456789.123),
        R8(32767.5),     R8(32768.5),       R8(-32768.5),     R8(255.5),         R8(2147483647.4), R8(2147483647.5),
        Bool(VARIANT_TRUE), Bool(VARIANT_FALSE), Bool(1),
        Str(OLESTR("12")),   Str(OLESTR(" 7 ")),   Str(OLESTR("-0")),   Str(OLESTR("1.5")),  Str(OLESTR("2.5")),
        Str(OLESTR("1e3")),  Str(OLESTR("abc")),   Str(OLESTR("")),     Str(OLESTR("True")), Str(OLESTR("false")),
        Str(OLESTR("&H10")), Str(OLESTR("99999999999")), Str(OLESTR("3.4028236e38")),
        R8(1e-40),       R8(1.4e-45),       R8(3.4028235677973366e38), R8(-3.4028234663852886e38),
        R8(0.30000000000000004), R8(16777217.0),
        R8(std::nan("")), R8(HUGE_VAL), R8(-HUGE_VAL),
    };
    const VARTYPE targets[] = {VT_R4, VT_R8, VT_I4, VT_I2, VT_UI1, VT_I1, VT_UI2, VT_BOOL, VT_BSTR};
    for (VARIANT& source : sources) {
        // The tag is tested first because dblVal means something only for VT_R8.
        const bool notFinite = source.vt == VT_R8 && !std::isfinite(source.dblVal);
        for (VARTYPE target : targets) {
            // Not in the table for NaN and the infinities: the text (Wine's C runtime writes
            // "NAN" and "INF"; the library never turns a number into text this way, and
            // Windows' text is not pinned down here), and NaN to an integer type, where Wine
            // converts NaN with a C cast that the language leaves undefined (it answers S_OK
            // with the largest value) and Windows reports an overflow.
            if (notFinite && target == VT_BSTR) continue;
            // A NaN therefore gives three rows from this loop (VT_R4, VT_R8, VT_BOOL), while an
            // infinity still goes to the integer types and gives eight, all targets but the text.
            if (notFinite && std::isnan(source.dblVal) && target != VT_R4 && target != VT_R8 && target != VT_BOOL) continue;
            VARIANT result;
            // Needed before the call: VariantChangeType clears its destination first, and an
            // uninitialised tag could make it free a garbage pointer.
            VariantInit(&result);
            const HRESULT hr = VariantChangeType(&result, &source, 0, target);
            // A refused conversion, such as "abc" to a number, is a valid answer and breaks no
            // rule, so only a success is checked, for carrying the requested type. The result is
            // described only then.
            Row("VariantChangeType(" + Describe(source) + ", " + VtName(target) + ") " + Hr(hr) +
                (SUCCEEDED(hr) ? " " + Describe(result) : ""), SUCCEEDED(hr) ? result.vt == target : true);
            VariantClear(&result);
        }
        // In place, as the Mirvex reader scales its items.
        VARIANT copy;
        VariantInit(&copy);
        // The conversion below overwrites its own source, so it works on a copy; the row can then
        // still print the original next to the outcome. The outcome is printed even after a
        // failure, to show what the VARIANT holds then.
        VariantCopy(&copy, &source);
        const HRESULT hr = VariantChangeType(&copy, &copy, 0, VT_R4);
        Row("VariantChangeType in place(" + Describe(source) + ", VT_R4) " + Hr(hr) + " " + Describe(copy));
        VariantClear(&copy);
    }
    for (VARIANT& source : sources) VariantClear(&source);
}

// Reuses one copy variable throughout. Before each reuse it must own nothing, so it is cleared
// where it held a string or an array and then initialised again.
void CopyRows()
{
    VARIANT text = Str(OLESTR("abc"));
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &text);
    // Two VARIANTs sharing one string would both free it when cleared, so a copy with the same
    // pointer breaks the rule.
    Row("VariantCopy(BSTR \"abc\") " + Hr(hr) + " " + Describe(copy) + " separate=" +
            (copy.bstrVal != text.bstrVal ? "yes" : "no"),
        SUCCEEDED(hr) && copy.bstrVal != text.bstrVal && SysStringLen(copy.bstrVal) == 3);
    VariantClear(&copy);
    VariantClear(&text);

    VARIANT empty = Str(nullptr);
    VariantInit(&copy);
    hr = VariantCopy(&copy, &empty);
    Row("VariantCopy(BSTR null) " + Hr(hr) + " " + Describe(copy));
    VariantClear(&copy);

    // The explicit length 3 takes in the embedded zero. A copy that stopped at the first zero
    // would have length 1 and fail the row.
    BSTR embedded = SysAllocStringLen(OLESTR("a\0b"), 3);
    VARIANT withNull = Make(VT_BSTR);
    // The VARIANT takes the string over; VariantClear frees it below, and a separate SysFreeString
    // would free it twice.
    withNull.bstrVal = embedded;
    VariantInit(&copy);
    hr = VariantCopy(&copy, &withNull);
    Row("VariantCopy(BSTR \"a<U+0000>b\") " + Hr(hr) + " " + Describe(copy),
        SUCCEEDED(hr) && SysStringLen(copy.bstrVal) == 3);
    VariantClear(&copy);
    VariantClear(&withNull);

    LONG target = 42;
    VARIANT reference = Make(VT_BYREF | VT_I4);
    reference.plVal = &target;
    VariantInit(&copy);
    // For a reference only the pointer is copied, so the copy points at the same local variable.
    // It owns nothing, which is why VariantInit is enough before the next use.
    hr = VariantCopy(&copy, &reference);
    Row("VariantCopy(BYREF I4) " + Hr(hr) + " vt=" + Hex(copy.vt, 4) + " same pointer=" +
        (copy.plVal == &target ? "yes" : "no"));
    VariantInit(&copy);
    // Follows the reference, unlike VariantCopy: the copy becomes a plain VT_I4 holding 42, no
    // longer tied to target.
    hr = VariantCopyInd(&copy, &reference);
    Row("VariantCopyInd(BYREF I4) " + Hr(hr) + " " + Describe(copy));
    VariantClear(&copy);

    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    BSTR element = SysAllocString(OLESTR("x"));
    // Only element 1 is put, so element 0 stays null and the array copy has to cope with both. The
    // array stores its own copy of the string, hence the SysFreeString that follows.
    SafeArrayPutElement(array, &index, element);
    SysFreeString(element);
    VARIANT arrayVariant = Make(VT_ARRAY | VT_BSTR);
    // From here arrayVariant owns the array, and clearing it destroys the array with its strings.
    arrayVariant.parray = array;
    VariantInit(&copy);
    hr = VariantCopy(&copy, &arrayVariant);
    BSTR copied = nullptr;
    if (SUCCEEDED(hr)) SafeArrayGetElement(copy.parray, &index, &copied);
    Row("VariantCopy(ARRAY BSTR [null, \"x\"]) " + Hr(hr) + " vt=" + Hex(copy.vt, 4) + " separate=" +
            (copy.parray != array ? "yes" : "no") + " element1=" + Units(copied),
        SUCCEEDED(hr) && copy.parray != array);
    SysFreeString(copied);
    VariantClear(&copy);
    VariantClear(&arrayVariant);

    // VT_I4 | VT_VECTOR is 0x1003. The casts give both list items one type, which the braced list
    // in the loop needs. The rows record only the result codes, with no rule on what they should
    // be.
    for (VARTYPE bad : {static_cast<VARTYPE>(0x7F), static_cast<VARTYPE>(VT_I4 | VT_VECTOR)}) {
        VARIANT odd = Make(bad);
        VariantInit(&copy);
        hr = VariantCopy(&copy, &odd);
        Row("VariantCopy(vt " + Hex(bad, 4) + ") " + Hr(hr));
        hr = VariantClear(&odd);
        Row("VariantClear(vt " + Hex(bad, 4) + ") " + Hr(hr));
    }
    VARIANT cleared = Str(OLESTR("q"));
    hr = VariantClear(&cleared);
    Row("VariantClear(BSTR \"q\") " + Hr(hr) + " vt=" + Hex(cleared.vt, 4));
}

// Dimensions are numbered from 1. The bounds are inclusive, so a vector of no elements from 0
// reads lbound 0 and ubound -1, and one of two elements from 5 reads 5 and 6. Each result code
// stands beside its value, since the value means nothing when the call failed.
std::string Bounds(SAFEARRAY* array)
{
    LONG lower = 0, upper = 0;
    const HRESULT a = SafeArrayGetLBound(array, 1, &lower);
    const HRESULT b = SafeArrayGetUBound(array, 1, &upper);
    VARTYPE vt = 0;
    const HRESULT c = SafeArrayGetVartype(array, &vt);
    return "dims=" + Num(static_cast<long long>(SafeArrayGetDim(array))) + " elemsize=" +
           Num(static_cast<long long>(SafeArrayGetElemsize(array))) + " lbound " + Hr(a) + " " +
           Num(static_cast<long long>(lower)) + " ubound " + Hr(b) + " " + Num(static_cast<long long>(upper)) +
           " vartype " + Hr(c) + " " + Hex(vt, 4);
}

void SafeArrayRows()
{
    for (VARTYPE vt : {static_cast<VARTYPE>(VT_BSTR), static_cast<VARTYPE>(VT_VARIANT)}) {
        // An array of no elements is still an array, so a null pointer fails the row for count 0
        // as well.
        for (ULONG count : {0u, 1u, 3u}) {
            SAFEARRAY* array = SafeArrayCreateVector(vt, 0, count);
            Row("SafeArrayCreateVector(" + Hex(vt, 4) + ", 0, " + Num(static_cast<long long>(count)) + ") " +
                    (array == nullptr ? "null" : Bounds(array)),
                array != nullptr);
            SafeArrayDestroy(array);
        }
    }
    SAFEARRAY* shifted = SafeArrayCreateVector(VT_VARIANT, 5, 2);
    Row("SafeArrayCreateVector(VT_VARIANT, 5, 2) " + Bounds(shifted));
    SafeArrayDestroy(shifted);

    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 3);
    // The valid indexes are 0 to 2, so -1 and 3 lie just outside on each side. Afterwards elements
    // 0 and 2 hold "item" and element 1 has never been put; the rows below depend on that.
    for (LONG index : {-1, 0, 2, 3}) {
        BSTR value = SysAllocString(OLESTR("item"));
        const HRESULT put = SafeArrayPutElement(names, &index, value);
        SysFreeString(value);
        BSTR got = nullptr;
        // The element comes back as a new string that the caller must free. When the call refuses
        // the index, got is still null and prints as <null>.
        const HRESULT get = SafeArrayGetElement(names, &index, &got);
        Row("BSTR array index " + Num(static_cast<long long>(index)) + ": put " + Hr(put) + " get " + Hr(get) + " " +
            Units(got));
        SysFreeString(got);
    }
    LONG unset = 1;
    // Starts as something other than null, so a <null> in the row can only have been written by
    // the call.
    BSTR nothing = reinterpret_cast<BSTR>(1);
    HRESULT hr = SafeArrayGetElement(names, &unset, &nothing);
    Row("BSTR array element never put: " + Hr(hr) + " " + Units(nothing));
    SysFreeString(nothing);
    LONG bound = 0;
    // The array has one dimension, numbered 1, so 2 and 0 are the nearest numbers on either side
    // of the valid one.
    Row("SafeArrayGetLBound(dim 2) " + Hr(SafeArrayGetLBound(names, 2, &bound)));
    Row("SafeArrayGetUBound(dim 0) " + Hr(SafeArrayGetUBound(names, 0, &bound)));

    SAFEARRAY* copy = nullptr;
    hr = SafeArrayCopy(names, &copy);
    LONG first = 0;
    BSTR a = nullptr, b = nullptr;
    SafeArrayGetElement(names, &first, &a);
    if (copy != nullptr) SafeArrayGetElement(copy, &first, &b);
    // Element 0 was put as "item", so both lengths are 4 when the texts were copied along with the
    // array.
    Row("SafeArrayCopy " + Hr(hr) + " " + (copy != nullptr ? Bounds(copy) : "null") + " element0 " + Units(b),
        SUCCEEDED(hr) && copy != nullptr && SysStringLen(a) == SysStringLen(b));
    SysFreeString(a);
    SysFreeString(b);
    SafeArrayDestroy(copy);

    void* data = nullptr;
    // Access raises the array's lock count. While it is above zero SafeArrayDestroy refuses with
    // DISP_E_ARRAYISLOCKED, so names is still there for the calls that follow. The order of these
    // rows matters.
    hr = SafeArrayAccessData(names, &data);
    Row("SafeArrayAccessData " + Hr(hr) + " data=" + (data != nullptr ? "set" : "null"));
    Row("SafeArrayDestroy while accessed " + Hr(SafeArrayDestroy(names)));
    Row("SafeArrayUnaccessData " + Hr(SafeArrayUnaccessData(names)));
    // The one access has already been given back, so this call finds a lock count of zero.
    Row("SafeArrayUnaccessData again " + Hr(SafeArrayUnaccessData(names)));
    // Separate statements: the operands of one expression may be evaluated in any order.
    const HRESULT lockedHr = SafeArrayLock(names);
    const HRESULT destroyLockedHr = SafeArrayDestroy(names);
    const HRESULT unlockHr = SafeArrayUnlock(names);
    Row("SafeArrayLock " + Hr(lockedHr) + ", SafeArrayDestroy locked " + Hr(destroyLockedHr) + ", SafeArrayUnlock " +
        Hr(unlockHr));
    // With the locks released this call really frees names, so nothing after it may use the array.
    Row("SafeArrayDestroy " + Hr(SafeArrayDestroy(names)));
    Row("SafeArrayDestroy(null) " + Hr(SafeArrayDestroy(nullptr)));
    Row("SafeArrayGetElement(null) " + Hr(SafeArrayGetElement(nullptr, &first, &a)));

    SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    LONG slot = 0;
    VARIANT text = Str(OLESTR("kept"));
    hr = SafeArrayPutElement(values, &slot, &text);
    // Clearing the source before reading back shows that the array holds its own copy: an element
    // sharing the string would now point at freed memory.
    VariantClear(&text);
    VARIANT got;
    VariantInit(&got);
    const HRESULT get = SafeArrayGetElement(values, &slot, &got);
    Row("VARIANT array put BSTR " + Hr(hr) + ", get after the source is cleared " + Hr(get) + " " + Describe(got),
        SUCCEEDED(get) && got.vt == VT_BSTR && SysStringLen(got.bstrVal) == 4);
    VariantClear(&got);
    slot = 1;
    VariantInit(&got);
    const HRESULT neverPutHr = SafeArrayGetElement(values, &slot, &got);
    Row("VARIANT array element never put: " + Hr(neverPutHr) + " " + Describe(got));
    SafeArrayDestroy(values);
}

void BstrRows()
{
    BSTR s = SysAllocString(OLESTR("abc"));
    // Lengths leave out the terminator: "abc" is 3 units and, at two bytes each, 6 bytes, with the
    // terminating zero at s[3].
    Row("SysAllocString(\"abc\") len=" + Num(static_cast<long long>(SysStringLen(s))) + " bytes=" +
            Num(static_cast<long long>(SysStringByteLen(s))) + " terminated=" + (s[3] == 0 ? "yes" : "no"),
        SysStringLen(s) == 3 && SysStringByteLen(s) == 6 && s[3] == 0);
    // Both reallocating calls free the old string and store the new pointer in s, so one
    // SysFreeString at the end is enough. The second takes only the first 2 units of "xyz" and
    // leaves "xy".
    INT re = SysReAllocString(&s, OLESTR("longer text"));
    Row("SysReAllocString(\"longer text\") " + Num(static_cast<long long>(re)) + " " + Units(s));
    re = SysReAllocStringLen(&s, OLESTR("xyz"), 2);
    Row("SysReAllocStringLen(\"xyz\", 2) " + Num(static_cast<long long>(re)) + " " + Units(s));
    SysFreeString(s);

    Row("SysAllocString(null) " + std::string(SysAllocString(nullptr) == nullptr ? "null" : "not null"));
    BSTR empty = SysAllocString(OLESTR(""));
    // An empty text is a real allocation of length 0, unlike the null in the row before it, so the
    // string has to be freed.
    Row("SysAllocString(\"\") " + std::string(empty != nullptr ? "not null" : "null") + " len=" +
        Num(static_cast<long long>(SysStringLen(empty))));
    SysFreeString(empty);
    // Without a source the four units are left unset, so the row prints only the length and the
    // terminator, never the contents.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    Row("SysAllocStringLen(null, 4) len=" + Num(static_cast<long long>(SysStringLen(blank))) + " terminated=" +
            (blank != nullptr && blank[4] == 0 ? "yes" : "no"),
        blank != nullptr && SysStringLen(blank) == 4);
    SysFreeString(blank);
    BSTR part = SysAllocStringLen(OLESTR("abcdef"), 3);
    Row("SysAllocStringLen(\"abcdef\", 3) " + Units(part), SysStringLen(part) == 3);
    SysFreeString(part);
    // Odd byte counts show that the byte length is what is stored and the unit length is derived
    // by halving: 3 bytes give len=1 and bytes=3.
    for (UINT bytes : {0u, 1u, 3u, 4u}) {
        BSTR narrow = SysAllocStringByteLen("abcd", bytes);
        Row("SysAllocStringByteLen(\"abcd\", " + Num(static_cast<long long>(bytes)) + ") len=" +
                Num(static_cast<long long>(SysStringLen(narrow))) + " bytes=" +
                Num(static_cast<long long>(SysStringByteLen(narrow))) + " data=" +
                Bytes(reinterpret_cast<const char*>(narrow), SysStringByteLen(narrow)),
            SysStringByteLen(narrow) == bytes);
        SysFreeString(narrow);
    }
    Row("SysStringLen(null)=" + Num(static_cast<long long>(SysStringLen(nullptr))) + " SysStringByteLen(null)=" +
        Num(static_cast<long long>(SysStringByteLen(nullptr))));
    SysFreeString(nullptr);
    Row("SysFreeString(null) returns");
}

void CodePageRows()
{
    // The library converts through the thread's ANSI code page; an English system's is 1252.
    Row("GetACP() " + Num(static_cast<long long>(GetACP())));
    for (int byte : {0x41, 0x80, 0xE9, 0x9F}) {
        const char in = static_cast<char>(byte);
        OLECHAR out[4] = {0, 0, 0, 0};
        const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, &in, 1, out, 4);
        // A result of 0 means failure, and the length is then taken as 0, so the row shows an
        // empty text instead of whatever is in the buffer.
        Row("MultiByteToWideChar(CP_THREAD_ACP, " + Hex(static_cast<unsigned>(byte), 2) + ") " +
            Num(static_cast<long long>(n)) + " " + Units(out, n > 0 ? static_cast<size_t>(n) : 0));
    }

    // Every byte of code page 1252 from 0x80 on, and the ASCII edges.
    for (int byte : {0x00, 0x41, 0x7F}) {
        const char in = static_cast<char>(byte);
        OLECHAR out[4] = {0, 0, 0, 0};
        const int n = MultiByteToWideChar(1252, 0, &in, 1, out, 4);
        Row("MultiByteToWideChar(1252, " + Hex(static_cast<unsigned>(byte), 2) + ") " + Num(static_cast<long long>(n)) +
            " " + Units(out, n > 0 ? static_cast<size_t>(n) : 0));
    }
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char in = static_cast<char>(byte);
        OLECHAR out[4] = {0, 0, 0, 0};
        const int n = MultiByteToWideChar(1252, 0, &in, 1, out, 4);
        // Writes to the second half of the buffer so that the result of the first call is still in
        // out[0] when the row prints it. Only the strict count is shown; 0 means the flag made the
        // call refuse the byte.
        const int strict = MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &in, 1, out + 2, 2);
        Row("MultiByteToWideChar(1252, " + Hex(static_cast<unsigned>(byte), 2) + ") " + Num(static_cast<long long>(n)) +
            " " + Units(out, n > 0 ? static_cast<size_t>(n) : 0) + " strict " + Num(static_cast<long long>(strict)));
    }
    const char text[] = "caf\xE9 \x80";
    // Length -1 includes the terminator, and a null buffer of size 0 asks for the size needed: six
    // characters and the zero make 7.
    Row("MultiByteToWideChar(1252, \"caf<E9> <80>\", -1, null, 0) " +
        Num(static_cast<long long>(MultiByteToWideChar(1252, 0, text, -1, nullptr, 0))));
    OLECHAR small[3];
    // Cleared first, so that an error in the row comes from this call and not from an earlier one.
    // The text needs 7 units and the buffer has 3.
    SetLastError(0);
    const int tooSmall = MultiByteToWideChar(1252, 0, text, -1, small, 3);
    // Each error is read in the statement after its call, before anything else can set one. In
    // one expression with the call the two may be evaluated in either order, and GetLastError
    // first reads the error of the call before.
    const DWORD tooSmallError = GetLastError();
    Row("MultiByteToWideChar(1252, \"caf<E9> <80>\", -1, buffer of 3) " + Num(static_cast<long long>(tooSmall)) +
        " error " + Num(static_cast<long long>(tooSmallError)));
    SetLastError(0);
    const int nothing = MultiByteToWideChar(1252, 0, text, 0, small, 3);
    const DWORD nothingError = GetLastError();
    Row("MultiByteToWideChar(1252, \"\", 0) " + Num(static_cast<long long>(nothing)) + " error " +
        Num(static_cast<long long>(nothingError)));

    // Wide to 1252: exact mappings, the default character and the flag that reports it, and
    // without WC_NO_BEST_FIT_CHARS the "best fit" letters (U+0100 to "A" and the like) that
    // the library's own conversions (flags 0) give for file names.
    const unsigned wides[] = {0x0041, 0x007F, 0x0080, 0x0081, 0x008D, 0x00A0, 0x00E9, 0x00FF, 0x0152, 0x0160,
                              0x20AC, 0x2122, 0x0100, 0x0394, 0x4E2D, 0xFFFD, 0xD800};
    for (unsigned wide : wides) {
        const OLECHAR in = static_cast<OLECHAR>(wide);
        char out[8] = {};
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, &in, 1, out, 8, nullptr, &usedDefault);
        Row("WideCharToMultiByte(1252, no best fit, U+" + Hex(wide, 4).substr(2) + ") " +
            Num(static_cast<long long>(n)) + " " + Bytes(out, n > 0 ? static_cast<size_t>(n) : 0) + " usedDefault=" +
            Num(static_cast<long long>(usedDefault)));
        {
            // Reuses out, which still holds the bytes of the call above; the row prints only as
            // many bytes as this call reports.
            const int plain = WideCharToMultiByte(1252, 0, &in, 1, out, 8, nullptr, nullptr);
            Row("WideCharToMultiByte(1252, U+" + Hex(wide, 4).substr(2) + ") " + Num(static_cast<long long>(plain)) +
                " " + Bytes(out, plain > 0 ? static_cast<size_t>(plain) : 0));
        }
    }
    const OLECHAR pair[] = {static_cast<OLECHAR>(0xD83D), static_cast<OLECHAR>(0xDE00), 0};
    char out[8] = {};
    BOOL used = FALSE;
    // One character in two code units: the count and the bytes show how many "#" stand in for the
    // pair.
    int n = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, pair, 2, out, 8, "#", &used);
    Row("WideCharToMultiByte(1252, no best fit, U+1F600 as a pair, default \"#\") " + Num(static_cast<long long>(n)) +
        " " + Bytes(out, n > 0 ? static_cast<size_t>(n) : 0) + " usedDefault=" + Num(static_cast<long long>(used)));
    const OLECHAR word[] = {'c', 'a', 'f', 0xE9, 0};
    // Four letters and the terminator make 5 bytes, which is also why the buffer of 2 in the next
    // call is too small.
    n = WideCharToMultiByte(1252, 0, word, -1, nullptr, 0, nullptr, nullptr);
    Row("WideCharToMultiByte(1252, \"caf<U+00E9>\", -1, null, 0) " + Num(static_cast<long long>(n)));
    SetLastError(0);
    n = WideCharToMultiByte(1252, 0, word, -1, out, 2, nullptr, nullptr);
    const DWORD shortError = GetLastError();
    Row("WideCharToMultiByte(1252, \"caf<U+00E9>\", -1, buffer of 2) " + Num(static_cast<long long>(n)) + " error " +
        Num(static_cast<long long>(shortError)));
}

void CompareRows()
{
    struct Pair {
        const OLECHAR* a;
        const OLECHAR* b;
    };
    // The header of a Mirvex file names one eye or both; these are the comparisons the
    // reader makes, and their neighbours. Not in the table: strings with a hyphen or an
    // apostrophe ("co-op" against "coop"), which word sort weighs differently in Wine's
    // tables and in Windows'; and characters beyond Latin-1.
    const Pair pairs[] = {
        {OLESTR("Binocular"), OLESTR("Binocular")}, {OLESTR("Binocular"), OLESTR("binocular")},
        {OLESTR("binocular"), OLESTR("Binocular")}, {OLESTR("Binocular"), OLESTR("Monocular")},
        {OLESTR("Binocular "), OLESTR("Binocular")}, {OLESTR("Binocular"), OLESTR("Binoculars")},
        {OLESTR("BINOCULAR"), OLESTR("Binocular")}, {OLESTR(""), OLESTR("")},
        {OLESTR(""), OLESTR("a")},                   {OLESTR("a"), OLESTR("B")},
        {OLESTR("A"), OLESTR("b")},                  {OLESTR("abc"), OLESTR("abd")},
        {OLESTR("a1"), OLESTR("a10")},               {OLESTR("a2"), OLESTR("a10")},
        {OLESTR("Z"), OLESTR("a")},                  {OLESTR("caf\x00E9"), OLESTR("cafe")},
        {OLESTR("caf\x00E9"), OLESTR("caff")},       {OLESTR("\x00C9t\x00E9"), OLESTR("ete")},
        {OLESTR("a b"), OLESTR("ab")},               {OLESTR("a\tb"), OLESTR("a b")},
    };
    for (const Pair& pair : pairs) {
        // The function answers 1 for less, 2 for equal and 3 for greater, and keeps 0 for failure,
        // so a row ending in 2 means the texts compare as equal.
        const int r = CompareStringW(LOCALE_USER_DEFAULT, 0, pair.a, -1, pair.b, -1);
        // Counted in char16_t units in both builds; the cast is needed where OLECHAR is wchar_t,
        // which is a distinct type even at the same size.
        Row("CompareStringW(user default, 0, " + Units(pair.a, std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(pair.a))) +
            ", " + Units(pair.b, std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(pair.b))) + ") " +
            Num(static_cast<long long>(r)));
    }
    // Only the first 9 units of the left text take part, which is exactly "Binocular", while -1
    // lets the right text run to its terminator.
    const int counted = CompareStringW(LOCALE_USER_DEFAULT, 0, OLESTR("Binocular eyes"), 9, OLESTR("Binocular"), -1);
    Row("CompareStringW(user default, 0, \"Binocular eyes\" first 9, \"Binocular\") " + Num(static_cast<long long>(counted)));
    SetLastError(0);
    const int bad = CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, OLESTR("a"), -1);
    const DWORD badError = GetLastError();
    Row("CompareStringW(user default, 0, null, \"a\") " + Num(static_cast<long long>(bad)) + " error " +
        Num(static_cast<long long>(badError)));
}

}  // namespace

// Each group makes and frees its own data, so none relies on another having run, but their order
// fixes the order of the lines and must be the same in both builds. The exit code is 0 only when
// no row broke a rule; differences between the two outputs do not affect it.
int main()
{
    ChangeTypeRows();
    CopyRows();
    SafeArrayRows();
    BstrRows();
    CodePageRows();
    CompareRows();
    std::printf("%d passed, %d failed\n", g_rows - g_failed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
