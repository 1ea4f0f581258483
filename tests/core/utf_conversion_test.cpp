// The text converter in its two modes: text, where anything that is not well-formed becomes
// U+FFFD, and file names, where the bytes 0x80 to 0xFF that are not UTF-8 travel as U+DC80 to
// U+DCFF and come back as the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "utf_conversion.h"

namespace {

// Gives each byte as two hex digits and a space, so "\xC3\xBC" becomes "C3 BC ". The tests compare
// these strings, not the raw texts, so a failure message shows bytes that would not print.
std::string Hex(const std::string& bytes)
{
    std::string out;
    // The loop variable is unsigned because a plain char may be signed: 0xFC would then reach %X
    // as FFFFFFFC and be cut off by the size of part.
    for (unsigned char c : bytes) {
        // Two digits, the space and the terminating zero fill the four bytes exactly.
        char part[4];
        std::snprintf(part, sizeof part, "%02X ", c);
        out += part;
    }
    return out;
}

// The same for UTF-16 units, four digits each. It works on units, not characters, so an unpaired
// surrogate shows up as it is: u"a" followed by 0xD800 gives "0061 D800 ".
std::string Hex(const std::u16string& units)
{
    std::string out;
    for (char16_t c : units) {
        char part[8];
        std::snprintf(part, sizeof part, "%04X ", static_cast<unsigned>(c));
        out += part;
    }
    return out;
}

// One UTF-16 input with its result in both modes. The two differ where the input holds a surrogate
// outside a pair: text mode always has an answer, while a file name is refused unless that
// surrogate is one of the escapes.
struct ToUtf8Case {
    const char* what;
    std::u16string in;
    std::string text;                      // in text mode
    std::optional<std::string> fileName;   // in file-name mode; nullopt: refused
};

// Each row runs through both modes and through IsWellFormed. Pairing is decided before escapes are
// looked for: 0xD800 0xDC80 is U+10080 and gives F0 90 82 80 in both modes, although 0xDC80 alone
// would be the byte 0x80 in a file name.
TEST(UtfConversionTest, Utf16ToUtf8InBothModes)
{
    const ToUtf8Case cases[] = {
        {"empty", u"", "", ""},
        {"ASCII", u"Run 7.eyd", "Run 7.eyd", "Run 7.eyd"},
        {"two bytes", u"M\u00FCller", "M\xC3\xBCller", "M\xC3\xBCller"},
        {"three bytes", u"\u0418\u0432\u0430\u043D\u043E\u0432 \u4E2D", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xE4\xB8\xAD",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xE4\xB8\xAD"},
        {"a pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x80" "b"},
        {"the highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"U+FFFD itself", u"\uFFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b", std::nullopt},
        {"a high surrogate at the end", std::u16string(u"a") + char16_t(0xDBFF), "a\xEF\xBF\xBD", std::nullopt},
        {"a lone low surrogate below the escapes", std::u16string(u"a") + char16_t(0xDC7F), "a\xEF\xBF\xBD",
         std::nullopt},
        {"a lone low surrogate above the escapes", std::u16string(1, char16_t(0xDD00)), "\xEF\xBF\xBD", std::nullopt},
        {"a pair the wrong way round", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xEF\xBF\xBD\xEF\xBF\xBD", std::nullopt},
        {"the first escape", std::u16string(u"a") + char16_t(0xDC80), "a\xEF\xBF\xBD", "a\x80"},
        {"the last escape", std::u16string(1, char16_t(0xDCFF)) + u".eyd", "\xEF\xBF\xBD.eyd", "\xFF.eyd"},
        {"escapes that spell UTF-8", std::u16string{char16_t(0xDCC3), char16_t(0xDCBC)}, "\xEF\xBF\xBD\xEF\xBF\xBD",
         "\xC3\xBC"},
        {"a high surrogate before an escape is a pair", std::u16string{char16_t(0xD800), char16_t(0xDC80)},
         "\xF0\x90\x82\x80", "\xF0\x90\x82\x80"},
    };
    for (const ToUtf8Case& c : cases) {
        EXPECT_EQ(Hex(kivutf::ToUtf8(c.in)), Hex(c.text)) << c.what;
        const std::optional<std::string> name = kivutf::FileNameToUtf8(c.in);
        // Refusal is compared apart from the value, so that a wrong nullopt is reported and the
        // optionals are read only when both hold a name.
        EXPECT_EQ(name.has_value(), c.fileName.has_value()) << c.what;
        if (name && c.fileName) {
            EXPECT_EQ(Hex(*name), Hex(*c.fileName)) << c.what;
        }
        // Well-formed is what comes back unchanged through text mode.
        EXPECT_EQ(kivutf::IsWellFormed(c.in), kivutf::ToUtf16(kivutf::ToUtf8(c.in)) == c.in) << c.what;
    }
}

// The reverse direction needs no optional for the file name: each byte that cannot be decoded has
// its own escape, so no input is refused.
struct ToUtf16Case {
    const char* what;
    std::string in;
    std::u16string text;
    std::u16string fileName;
};

// Builds a string from unit values, which lets the table spell unpaired surrogates such as 0xDCFC
// that a u"" literal cannot hold. Values are expected to fit 16 bits; the cast drops anything
// higher.
std::u16string Units(std::initializer_list<unsigned> units)
{
    std::u16string out;
    for (unsigned u : units) out += static_cast<char16_t>(u);
    return out;
}

// The modes count errors differently. Text mode gives one U+FFFD for a sequence that began
// correctly and was cut short, file-name mode one escape for each byte: E2 82 41 becomes FFFD 0041
// or DCE2 DC82 0041. Where the second byte already rules the sequence out, as in E0 80 80, text
// mode also gives one U+FFFD per byte.
TEST(UtfConversionTest, Utf8ToUtf16InBothModes)
{
    const std::u16string r = Units({0xFFFD});
    const ToUtf16Case cases[] = {
        {"empty", "", u"", u""},
        {"well-formed of every length", "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00FC\u20AC\U0001F600",
         u"a\u00FC\u20AC\U0001F600"},
        {"U+FFFD itself", "\xEF\xBF\xBD", r, r},
        {"the smallest and largest of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         u"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", u"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        {"a byte of code page 1252", "M\xFCller", u"M" + r + u"ller", u"M" + Units({0xDCFC}) + u"ller"},
        {"a continuation byte alone", "\x80", r, Units({0xDC80})},
        {"0xFF", "\xFF", r, Units({0xDCFF})},
        {"a lead byte at the end", "a\xC3", u"a" + r, u"a" + Units({0xDCC3})},
        {"a sequence cut short is one part", "\xE2\x82" "A", r + u"A", Units({0xDCE2, 0xDC82}) + u"A"},
        {"four bytes cut short", "\xF0\x9F\x98", r, Units({0xDCF0, 0xDC9F, 0xDC98})},
        {"an overlong form", "\xC0\xAF", r + r, Units({0xDCC0, 0xDCAF})},
        {"an overlong three-byte form", "\xE0\x80\x80", r + r + r, Units({0xDCE0, 0xDC80, 0xDC80})},
        {"a surrogate written in UTF-8", "\xED\xA0\x80", r + r + r, Units({0xDCED, 0xDCA0, 0xDC80})},
        {"an escape written in UTF-8", "\xED\xB2\x80", r + r + r, Units({0xDCED, 0xDCB2, 0xDC80})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"a byte that never begins a sequence", "\xF8\x88\x80\x80\x80", r + r + r + r + r,
         Units({0xDCF8, 0xDC88, 0xDC80, 0xDC80, 0xDC80})},
        {"ASCII after a lead byte is itself", "\xC3" "a", r + u"a", Units({0xDCC3}) + u"a"},
    };
    for (const ToUtf16Case& c : cases) {
        EXPECT_EQ(Hex(kivutf::ToUtf16(c.in)), Hex(c.text)) << c.what;
        EXPECT_EQ(Hex(kivutf::FileNameToUtf16(c.in)), Hex(c.fileName)) << c.what;
        // An ill-formed part gives U+FFFD in one column and escapes in the other, so the columns
        // agree exactly for well-formed input. U+FFFD written as EF BF BD is the same in both and
        // counts as well-formed.
        EXPECT_EQ(kivutf::IsWellFormed(c.in), c.text == c.fileName) << c.what;
        // Whatever the bytes, a name comes back as the same bytes.
        const std::optional<std::string> back = kivutf::FileNameToUtf8(kivutf::FileNameToUtf16(c.in));
        ASSERT_TRUE(back.has_value()) << c.what;
        // This is why ED B2 80 must not decode to U+DC80: it would come back as the single byte 80
        // instead of the three it started as.
        EXPECT_EQ(Hex(*back), Hex(c.in)) << c.what;
    }
}

// Every name of one or two bytes, and of three bytes that begin with a lead byte of three or
// four, comes back unchanged through the file-name mode; text mode keeps exactly the
// well-formed ones.
TEST(UtfConversionTest, EveryShortNameRoundTrips)
{
    // Returns false at the first failure so that the caller can stop there; one broken rule could
    // otherwise report many thousands of names.
    auto check = [](const std::string& bytes) {
        const std::u16string wide = kivutf::FileNameToUtf16(bytes);
        const std::optional<std::string> back = kivutf::FileNameToUtf8(wide);
        if (!back || *back != bytes) {
            ADD_FAILURE() << "name " << Hex(bytes) << " gave " << Hex(wide);
            return false;
        }
        // In text mode an ill-formed byte comes back as EF BF BD, which differs from the input, so
        // an unchanged round trip and IsWellFormed must agree.
        if ((kivutf::ToUtf8(kivutf::ToUtf16(bytes)) == bytes) != kivutf::IsWellFormed(bytes)) {
            ADD_FAILURE() << "text " << Hex(bytes);
            return false;
        }
        return true;
    };
    // The strings are built with a count or a list, not from a C string, so the zero byte is
    // tested as content too.
    for (unsigned a = 0; a < 256; ++a) {
        if (!check(std::string(1, static_cast<char>(a)))) return;
        for (unsigned b = 0; b < 256; ++b) {
            if (!check(std::string{static_cast<char>(a), static_cast<char>(b)})) return;
            // Lead values below 0xE0 stop at two bytes, which keeps the run short: the third byte
            // is tried for 32 * 256 * 96 = 786432 names.
            if (a < 0xE0) continue;
            // The range reaches 16 values past each end of the continuation bytes 0x80 to 0xBF, so
            // both limits are crossed.
            for (unsigned c = 0x70; c < 0xD0; ++c)
                if (!check(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)})) return;
        }
    }
}

// Text mode turns every UTF-16 text into well-formed UTF-8 that reads back as the text with
// U+FFFD for each unpaired surrogate.
TEST(UtfConversionTest, EveryPairOfUnitsConvertsInTextMode)
{
    // The values sit on both sides of each surrogate limit (D7FF and D800, DBFF and DC00, DFFF and
    // E000) and at both ends of the escapes. All 13 * 13 ordered pairs are tried.
    const char16_t samples[] = {0x0041, 0x00FF, 0x0800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDC80,
                                0xDCFF, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    for (char16_t a : samples) {
        for (char16_t b : samples) {
            const std::u16string text{a, b};
            const std::string utf8 = kivutf::ToUtf8(text);
            ASSERT_TRUE(kivutf::IsWellFormed(std::string_view(utf8))) << Hex(text);
            std::u16string expected;
            // Order matters: D800 DC00 is one character, while DC00 D800 is two unpaired
            // surrogates and must give FFFD FFFD.
            const bool pair = a >= 0xD800 && a < 0xDC00 && b >= 0xDC00 && b < 0xE000;
            if (pair) {
                expected = text;
            } else {
                // With two units that are not a pair, each surrogate among them is unpaired, so it
                // can be replaced without looking at its neighbour.
                for (char16_t u : text) expected += (u >= 0xD800 && u < 0xE000) ? char16_t(0xFFFD) : u;
            }
            EXPECT_EQ(Hex(kivutf::ToUtf16(utf8)), Hex(expected)) << Hex(text);
        }
    }
}

}  // namespace
