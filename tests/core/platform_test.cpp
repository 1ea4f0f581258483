// The platform layer's Automation types and conversions, as a client of the Windows API sees them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fifo_guard.h"
#include "kiv_client.h"
#include "kiv_platform_ext.h"
#include "temp_dir.h"

namespace {

TEST(Bstr, KeepsLengthPrefixAndTerminator)
{
    BSTR text = SysAllocString(OLESTR("abc"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    // The byte count sits in the four bytes before the first character: three UTF-16 units make 6.
    // memcpy reads it without relying on alignment.
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(text[3], 0);
    // The characters, not the prefix in front of them, lie on the 8-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % 8, 0u);
    SysFreeString(text);

    // An odd byte length still ends in a zero character after its bytes.
    BSTR bytes = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // The length in characters is the byte length halved and rounded down, so 3 bytes count as 1.
    // The zero character then takes bytes 3 and 4, right after the data and not at an even offset.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    EXPECT_EQ(reinterpret_cast<char*>(bytes)[3], 0);
    EXPECT_EQ(reinterpret_cast<char*>(bytes)[4], 0);
    SysFreeString(bytes);

    // The length comes from the argument and is kept in the prefix, so a zero inside the text does
    // not end it.
    BSTR withZero = SysAllocStringLen(OLESTR("a\0b"), 3);
    EXPECT_EQ(SysStringLen(withZero), 3u);
    SysFreeString(withZero);

    // A null BSTR counts as an empty text: a null source yields null, its length is 0, and freeing
    // it does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(SafeArray, VectorOfBstrHasBoundsTypeAndOwnsCopies)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    // The arguments of the vector are its lower bound and its element count, so the upper bound is
    // 0 + 3 - 1 = 2. Starting from -1 shows that both calls write their result.
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    // Dimensions are numbered from 1, so 2 asks for one that a vector does not have.
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

    Bstr name("pupil_diam");
    LONG index = 1;
    EXPECT_EQ(SafeArrayPutElement(array, &index, name.get()), S_OK);
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    // The string is copied rather than shared: name stays with its owner, and out is a separate
    // BSTR that the caller has to free.
    EXPECT_NE(out, name.get());
    EXPECT_EQ(Utf8(out), "pupil_diam");
    SysFreeString(out);
    // One past the upper bound of 2, then one below the lower bound of 0: both ends are refused.
    index = 3;
    EXPECT_EQ(SafeArrayPutElement(array, &index, name.get()), DISP_E_BADINDEX);
    index = -1;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &out), DISP_E_BADINDEX);

    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // Accessing the data locks the array, and a locked array refuses to be destroyed and stays
    // whole. The lock has to be given back first, so it is the second Destroy that frees it.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, VariantElementsAreCopiedAndClearedWithTheArray)
{
    const LONG64 liveBefore = KivPlatformLiveAllocations();
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->cbElements, sizeof(VARIANT));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(OLESTR("12:00"));
    LONG index = 0;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
    // Clearing the source straight after the put shows that the element holds its own copy; a
    // shared pointer would be dangling by the time it is read back.
    VariantClear(&value);
    // Passed in uninitialised because the call treats it as pure output. It then owns a string of
    // its own and is cleared separately.
    VARIANT back;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &back), S_OK);
    EXPECT_EQ(DescribeVariant(back), "BSTR 12:00");
    VariantClear(&back);
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // The second element was never set. New VARIANT elements start as VT_EMPTY, and the copy keeps
    // them so.
    EXPECT_EQ(DescribeRecord(copy), (std::vector<std::string>{"BSTR 12:00", "EMPTY"}));
    SafeArrayDestroy(copy);
    SafeArrayDestroy(array);
    // The count comes back to its start only if the source, the element, the value read back and
    // the copied array each released their own string.
    EXPECT_EQ(KivPlatformLiveAllocations(), liveBefore);
}

// Builds a VARIANT that owns nothing. The value has to fit the chosen type, since converting a
// float that is out of range to an integer is undefined in C++. A nonzero value for VT_BOOL
// becomes VARIANT_TRUE, and VT_EMPTY takes the default branch, where the value is ignored.
VARIANT Make(VARTYPE vt, double value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
    case VT_BOOL: v.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_UI1: v.bVal = static_cast<BYTE>(value); break;
    case VT_I1: v.cVal = static_cast<CHAR>(value); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(value); break;
    case VT_I2: v.iVal = static_cast<SHORT>(value); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(value); break;
    case VT_I4: v.lVal = static_cast<LONG>(value); break;
    case VT_R4: v.fltVal = static_cast<FLOAT>(value); break;
    case VT_R8: v.dblVal = value; break;
    default: break;
    }
    return v;
}

// Consumes its source: the parameter is a shallow copy, but clearing it frees the very BSTR that
// the caller's VARIANT points to. A source holding text can therefore be passed just once.
std::string Change(VARIANT source, VARTYPE to, USHORT flags = 0)
{
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &source, flags, to);
    // The text has to be made before out is cleared, as a BSTR result would be gone afterwards.
    // Error codes without a word of their own end up as "failed".
    std::string text = hr == S_OK ? DescribeVariant(out) : hr == DISP_E_OVERFLOW ? "overflow"
                                                       : hr == DISP_E_TYPEMISMATCH ? "mismatch" : "failed";
    VariantClear(&out);
    VariantClear(&source);
    return text;
}

// The result owns its BSTR; in the table below, Change frees it. The explicit length makes "" a
// real BSTR of length 0.
VARIANT Text(const char* utf8)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    const std::u16string wide = Utf16(utf8);
    v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return v;
}

// A float is measured against the integer's range after rounding: 2147483647.4 becomes 2147483647
// and fits a LONG, while 2147483648.0 overflows. A text has to parse as a whole, so " 42 " passes
// with its blanks but "12abc" and "" are mismatches. Numbers turned into text show up to 15
// significant digits from a double and 7 from a single.
TEST(VariantChangeType, StandardConversions)
{
    struct Case {
        VARIANT source;
        VARTYPE to;
        USHORT flags;
        const char* expected;
    };
    // A single float keeps 24 significant bits, so 16777217, which is 2^24 + 1, becomes 16777216,
    // and 4294967295 becomes 4294967296. A true boolean is -1 with every bit set, which gives R4
    // -1 but UI1 255. I1 -3 becomes UI1 253, that is 256 - 3, whereas I2 -1 changes its size on
    // the way to UI4 and overflows.
    const Case cases[] = {
        // What the stored Mirvex values need: every integer kind and bool to a single float.
        {Make(VT_BOOL, 1), VT_R4, 0, "R4 -1"},
        {Make(VT_BOOL, 0), VT_R4, 0, "R4 0"},
        {Make(VT_UI1, 200), VT_R4, 0, "R4 200"},
        {Make(VT_I1, -100), VT_R4, 0, "R4 -100"},
        {Make(VT_UI2, 65535), VT_R4, 0, "R4 65535"},
        {Make(VT_I2, -32768), VT_R4, 0, "R4 -32768"},
        {Make(VT_UI4, 4294967295.0), VT_R4, 0, "R4 4294967296"},
        {Make(VT_I4, 16777217), VT_R4, 0, "R4 16777216"},
        {Make(VT_R4, 0.1), VT_R4, 0, "R4 0.1"},
        {Make(VT_R8, 1e300), VT_R4, 0, "overflow"},
        {Make(VT_R8, -HUGE_VAL), VT_R4, 0, "overflow"},
        // Floats to integers round half to even.
        {Make(VT_R8, 2.5), VT_I4, 0, "I4 2"},
        {Make(VT_R8, 3.5), VT_I4, 0, "I4 4"},
        {Make(VT_R8, -2.5), VT_I4, 0, "I4 -2"},
        {Make(VT_R8, 2147483647.4), VT_I4, 0, "I4 2147483647"},
        {Make(VT_R8, 2147483648.0), VT_I4, 0, "overflow"},
        // Integers of the same size keep their bits, and so do booleans to any integer.
        {Make(VT_I4, -1), VT_UI4, 0, "UI4 4294967295"},
        {Make(VT_I1, -3), VT_UI1, 0, "UI1 253"},
        {Make(VT_BOOL, 1), VT_UI1, 0, "UI1 255"},
        {Make(VT_I2, -1), VT_UI4, 0, "overflow"},
        {Text("&H10"), VT_I4, 0, "I4 16"},
        {Text("True"), VT_I4, 0, "mismatch"},
        {Make(VT_R8, -0.0), VT_BSTR, 0, "BSTR 0"},
        {Make(VT_I4, 256), VT_UI1, 0, "overflow"},
        {Make(VT_I4, 7), VT_BOOL, 0, "BOOL true"},
        {Make(VT_I4, 0), VT_BOOL, 0, "BOOL false"},
        // Texts both ways.
        {Text(" 42 "), VT_I4, 0, "I4 42"},
        {Text("-1.5e1"), VT_R8, 0, "R8 -15"},
        {Text("12abc"), VT_I4, 0, "mismatch"},
        {Text(""), VT_I4, 0, "mismatch"},
        {Text("True"), VT_BOOL, 0, "BOOL true"},
        {Text("false"), VT_BOOL, 0, "BOOL false"},
        {Text("0"), VT_BOOL, 0, "BOOL false"},
        {Make(VT_I4, -17), VT_BSTR, 0, "BSTR -17"},
        {Make(VT_R8, 0.1), VT_BSTR, 0, "BSTR 0.1"},
        {Make(VT_R8, 1e20), VT_BSTR, 0, "BSTR 1E+20"},
        {Make(VT_R8, 1.0 / 3.0), VT_BSTR, 0, "BSTR 0.333333333333333"},
        {Make(VT_R4, 1.0f / 3.0f), VT_BSTR, 0, "BSTR 0.3333333"},
        {Make(VT_BOOL, 1), VT_BSTR, 0, "BSTR -1"},
        {Make(VT_BOOL, 1), VT_BSTR, VARIANT_ALPHABOOL, "BSTR True"},
        {Make(VT_EMPTY, 0), VT_I4, 0, "I4 0"},
        {Make(VT_EMPTY, 0), VT_BSTR, 0, "BSTR "},
    };
    for (const Case& c : cases) {
        // Described before the conversion because Change frees the string of a text source. After
        // that call the pointer in c.source is dangling and must not be read.
        const std::string from = DescribeVariant(c.source);
        EXPECT_EQ(Change(c.source, c.to, c.flags), c.expected) << "from " << from << " to VT " << c.to;
    }
}

TEST(VariantChangeType, InPlaceAndByReference)
{
    VARIANT v = Make(VT_UI2, 513);
    // Source and destination are the same VARIANT, whose members share storage, so the old value
    // has to be read before the new type and value are written.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_R4), S_OK);
    EXPECT_EQ(DescribeVariant(v), "R4 513");

    LONG target = 9;
    VARIANT ref;
    VariantInit(&ref);
    // VT_BYREF makes the VARIANT point at the caller's variable. The conversion follows the
    // pointer and puts a plain value into out.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &target;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(DescribeVariant(out), "R8 9");
    // A VARIANT by reference does not own what it points to, so clearing it must leave target as
    // it was.
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(target, 9);
}

// Converts in two calls: the first, without a buffer, returns the number of UTF-16 units needed,
// and the second fills a string of that size. The explicit byte length keeps the terminator out of
// the result.
std::u16string FromAnsi(const std::string& bytes, UINT codePage = CP_ACP)
{
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

TEST(CodePages, Windows1252IsTheDefaultAnsiCodePage)
{
    EXPECT_EQ(GetACP(), 1252u);
    // 0x80 is the euro sign and 0x9F a capital Y with diaeresis. Windows-1252 assigns no character
    // to 0x81, which passes through as U+0081; that is what makes the round trip of all bytes
    // below possible.
    EXPECT_EQ(FromAnsi("M\xFCller \x80\x81\x9F"), u"M\u00FCller \u20AC\u0081\u0178");
    // Every byte converts and comes back.
    std::string all;
    // The counter is an int because a char could not hold the end value 256. Zero is left out,
    // which gives 255 bytes.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::u16string wide = FromAnsi(all);
    ASSERT_EQ(wide.size(), 255u);
    char back[255];
    // Starts as TRUE so that the conversion has to reset it. The last case of this test then needs
    // it set to TRUE again.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), 255, back, 255, nullptr, &usedDefault), 255);
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(std::string(back, 255), all);
    // A character the code page lacks becomes the default character.
    char narrow[4] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D", 1, narrow, 4, nullptr, &usedDefault), 1);
    EXPECT_EQ(narrow[0], '?');
    EXPECT_TRUE(usedDefault);
}

TEST(CodePages, Utf8AndBufferRules)
{
    // Six bytes become three UTF-16 units: one for the two-byte character and a surrogate pair for
    // the four-byte one.
    EXPECT_EQ(FromAnsi("\xC3\xBC\xF0\x9F\x98\x80", CP_UTF8), u"\u00FC\U0001F600");
    // The literal is in two pieces because a hex escape swallows every hex digit after it, and b
    // is one.
    EXPECT_EQ(FromAnsi("a\xFF" "b", CP_UTF8), u"a\uFFFDb");
    // With this flag a bad byte fails the whole call instead of turning into U+FFFD, and a size
    // query reports it too.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // -1 counts the terminator; a short buffer fails.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    // Three letters and the terminator need 4 units, so 2 are too few. The call returns 0 instead
    // of a shortened text.
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A length of zero is an error rather than an empty text; a return of 0 means failure here.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, nullptr, 0), 0);
}

// UTF-8 through the code page functions follows the library's text mode: each maximal
// ill-formed part becomes one U+FFFD, an unpaired surrogate becomes U+FFFD on the way back.
TEST(CodePages, Utf8IllFormedPartsAsInTextMode)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string wide;
    };
    // A part ends at the byte that can no longer continue a valid sequence. E0 must be followed by
    // A0 to BF, ED by 80 to 9F and F4 by 80 to 8F, so in the first three cases the lead byte
    // stands alone and every later byte is a part too: three, three and four replacements. E2 82
    // is a valid beginning, so its two bytes share one.
    const Case cases[] = {
        {"an overlong form, byte by byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"a surrogate written in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a sequence cut short is one part", "a\xE2\x82" "b", u"a\uFFFDb"},
        {"four bytes to a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases) EXPECT_EQ(FromAnsi(c.bytes, CP_UTF8), c.wide) << c.name;

    const char16_t lone[] = {u'a', char16_t(0xDC00), u'b', char16_t(0xD83D), char16_t(0xDE00)};
    char narrow[16] = {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, lone, 5, narrow, sizeof narrow, nullptr, nullptr);
    // The result takes 1 + 3 + 1 + 4 = 9 bytes. The test on n turns a failed call into an empty
    // string, not a huge length made from a negative number.
    EXPECT_EQ(std::string(narrow, n > 0 ? static_cast<size_t>(n) : 0), "a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80");
    // A destination too small for a whole sequence fails, as for any other code page.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 5, narrow, 6, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CompareString, EqualityIsExactAndOrderFoldsCase)
{
    // A length of -1 means the text runs to its terminator. The results are codes for less, equal
    // and greater, not a signed difference, so they must be compared with the CSTR_ names.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Binocular", -1, u"Binocular", -1), CSTR_EQUAL);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Binocular\r", -1, u"Binocular", -1), CSTR_GREATER_THAN);
    // Case counts when nothing else differs, and then the small letter comes first.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"binocular", -1, u"Binocular", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"binocular", -1, u"Binocular", -1), CSTR_EQUAL);
    // With explicit lengths the comparison stops after three characters, so the rest of
    // "Binocular" plays no part.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Bin", 3, u"Binocular", 3), CSTR_EQUAL);
    // Letters are weighed before case. Comparing code units would give the opposite answer, since
    // 'a' is 0x61 and 'B' is 0x42.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"apple", -1, u"Banana", -1), CSTR_LESS_THAN);
    // Marks weigh after letters and before case; white space before signs, digits and letters.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"caf\u00E9", -1, u"caff", -1), CSTR_LESS_THAN);
    // The letters are the same, so the accent decides before case is looked at; by case alone the
    // small c would come first. In the line above, e against f settles the order before the accent
    // counts.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"caf\u00E9", -1, u"Cafe", -1), CSTR_GREATER_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"\u00C9T\u00C9", -1, u"\u00E9t\u00E9", -1), CSTR_EQUAL);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a b", -1, u"ab", -1), CSTR_LESS_THAN);
}

TEST(Guid, BracedTextBothWays)
{
    const GUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // The text takes 38 characters, braces and hyphens included, and the terminator makes 39. The
    // returned count includes the terminator, and a buffer of 38 gives 0.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
    EXPECT_EQ(Utf8(std::u16string(text)), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
    GUID back;
    // The hex digits are read in either case, though StringFromGUID2 writes capitals.
    EXPECT_EQ(CLSIDFromString(u"{12345678-9abc-def0-0123-456789abcdef}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, g));
    // A digit that is not hexadecimal fails CLSIDFromString with CO_E_CLASSSTRING, while the text
    // without braces fails IIDFromString with E_INVALIDARG.
    EXPECT_EQ(CLSIDFromString(u"{12345678-9abc-def0-0123-456789abcdeZ}", &back), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(u"12345678-9abc-def0-0123-456789abcdef", &back), E_INVALIDARG);
}

struct CapturedBox {
    std::string text, caption;
    int calls = 0;
};

// context is the pointer registered together with the handler, here the CapturedBox. The texts are
// copied into its own strings, and the returned IDOK is the answer the test expects from
// MessageBoxW.
int Capture(void* context, LPCWSTR text, LPCWSTR caption, UINT)
{
    auto* box = static_cast<CapturedBox*>(context);
    box->text = Utf8(std::u16string(text));
    box->caption = Utf8(std::u16string(caption));
    ++box->calls;
    return IDOK;
}

TEST(MessageBox, HandlerCapturesCaptionAndText)
{
    CapturedBox box;
    KivPlatformSetMessageBoxHandler(&Capture, &box);
    EXPECT_EQ(MessageBoxW(nullptr, u"Cannot read header", u"Error", MB_OK | MB_ICONERROR), IDOK);
    // The handler has to be removed before box goes out of scope, or a later message box would
    // write through a dangling pointer.
    KivPlatformSetMessageBoxHandler(nullptr, nullptr);
    EXPECT_EQ(box.calls, 1);
    EXPECT_EQ(box.text, "Cannot read header");
    EXPECT_EQ(box.caption, "Error");
}

TEST(AllocationFailure, TheChosenAllocationFailsOnce)
{
    // Counting starts at this call: allocation 1 succeeds, 2 fails and 3 succeeds again, so the
    // failure strikes once and then disarms itself.
    KivPlatformFailAllocation(2);
    BSTR first = SysAllocString(OLESTR("a"));
    BSTR second = SysAllocString(OLESTR("b"));
    BSTR third = SysAllocString(OLESTR("c"));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    SysFreeString(first);
    SysFreeString(third);
    KivPlatformFailAllocation(1);
    EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 4), nullptr);
    // Disarms the failure in case the call above did not use it up, so that later tests are not
    // hit.
    KivPlatformFailAllocation(0);
}

// Blocks made on one thread and freed on another, by threads that have ended, still add up:
// every block made is counted once, and the live count is back where it began.
TEST(AllocationCounts, AddUpAcrossThreadsThatMakeFreeAndEnd)
{
    const LONG64 liveBefore = KivPlatformLiveAllocations();
    const ULONG64 madeBefore = KivPlatformAllocationCount();
    // Sized before the threads start, so they fill or free existing slots and the vector never
    // moves its storage.
    std::vector<BSTR> texts(200, nullptr);
    std::thread maker([&] {
        for (BSTR& text : texts) text = SysAllocString(OLESTR("12:00:00.000"));
    });
    // Joining comes before the count is read: it makes the thread's writes visible, and it ends
    // the thread, whose 200 blocks must still be counted.
    maker.join();
    EXPECT_EQ(KivPlatformLiveAllocations(), liveBefore + 200);
    // The first hundred are freed on this thread and the rest on another; neither is the thread
    // that made them.
    for (size_t i = 0; i < 100; ++i) SysFreeString(texts[i]);
    std::thread freer([&] {
        for (size_t i = 100; i < texts.size(); ++i) SysFreeString(texts[i]);
    });
    freer.join();
    EXPECT_EQ(KivPlatformLiveAllocations(), liveBefore);
    // Frees do not lower this count, unlike the live one. The difference is checked as a lower
    // bound, while the live count has to match exactly.
    EXPECT_GE(KivPlatformAllocationCount() - madeBefore, 200u);
}

// A vector keeps its elements in its own block: destroying its data first and then the
// array frees each block once and releases every element.
TEST(SafeArray, VectorDataDestroyedBeforeTheArray)
{
    const LONG64 liveBefore = KivPlatformLiveAllocations();
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
    ASSERT_NE(array, nullptr);
    // Stored straight into the data, so no copy is made and the array takes over this BSTR.
    // SafeArrayPutElement would have left the caller with a string to free.
    static_cast<BSTR*>(array->pvData)[1] = SysAllocString(OLESTR("a"));
    EXPECT_EQ(SafeArrayDestroyData(array), S_OK);
    // The null pointer tells the Destroy below that the data is already gone.
    EXPECT_EQ(array->pvData, nullptr);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    // A vector without elements is a real array, not null, and has to be destroyed like any other.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
    EXPECT_EQ(KivPlatformLiveAllocations(), liveBefore);
}

TEST(Interlocked, CountsAndCriticalSectionReenters)
{
    LONG volatile count = 0;
    // The new value is returned, not the one before the change.
    EXPECT_EQ(InterlockedIncrement(&count), 1);
    EXPECT_EQ(InterlockedIncrement(&count), 2);
    EXPECT_EQ(InterlockedDecrement(&count), 1);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The same thread enters again without blocking; a lock that cannot be re-entered would hang
    // here. Each entry needs a leave of its own.
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

// CreateFile opens regular files only; what else a name may be is refused before anything can
// wait on it (the open of a FIFO waits for its writer).
TEST(CreateFile, OpensRegularFilesOnly)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe.dat");
    ASSERT_TRUE(MakeFifo(fifo));
    struct Case {
        std::string name;
        DWORD error;  // ERROR_SUCCESS: opens
    };
    const Case cases[] = {
        {dir.Write("plain.dat", "bytes"), ERROR_SUCCESS},
        {dir.File("missing.dat"), ERROR_FILE_NOT_FOUND},
        {dir.Path(), ERROR_ACCESS_DENIED},  // a folder, as Windows reports it
        {fifo, ERROR_BAD_FILE_TYPE},
        {"/dev/null", ERROR_BAD_FILE_TYPE},
    };
    for (const Case& c : cases) {
        // Both kinds of access have to give the same result. The read-only open is the one that
        // would wait on a FIFO; on Linux, opening it for reading and writing does not.
        for (const DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE)}) {
            HANDLE file = INVALID_HANDLE_VALUE;
            DWORD error = ERROR_SUCCESS;
            EXPECT_TRUE(FinishesWithoutAWriter(fifo, [&] {
                file = CreateFileA(c.name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
                // Read right after the open and inside the lambda, because the last error belongs
                // to the calling thread and a later call may replace it.
                error = GetLastError();
            })) << c.name << ": the open waited";
            if (c.error == ERROR_SUCCESS) {
                ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.name;
                EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK)) << c.name;
                // Reads wait as usual for a regular file: the whole content comes at once.
                char bytes[8] = {};
                DWORD got = 0;
                // The buffer has room for 8 bytes and the file holds 5, so got, not the buffer
                // size, gives the length to compare.
                EXPECT_TRUE(ReadFile(file, bytes, sizeof bytes, &got, nullptr)) << c.name;
                EXPECT_EQ(std::string(bytes, got), "bytes") << c.name;
                CloseHandle(file);
            } else {
                EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.name;
                EXPECT_EQ(error, c.error) << c.name;
                // Reached with a valid handle only when the check above has already failed;
                // closing it keeps the remaining cases free of a leftover open file.
                if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            }
        }
    }
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
}

}  // namespace
