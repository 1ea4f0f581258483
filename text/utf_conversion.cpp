/*
 * Converts between UTF-8 and UTF-16 by walking the input one code point at a time. CodePointAt and
 * SequenceAt each read one step and report how much input it took, and the loops advance by that
 * amount, which is at least 1, so they end on any input. The string functions differ only in what
 * they do with a step that is ill-formed: replace it, escape it, or give up.
 */
#include "utf_conversion.h"

namespace kivutf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }
bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c < 0xDD00; }

void AppendUtf16(std::u16string& out, char32_t c)
{
    char16_t units[2];
    out.append(units, EncodeUtf16(c, units));
}

std::u16string Decode(std::string_view text, bool escapeBytes)
{
    std::u16string out;
    // Enough for the whole result: four bytes give at most two units, and an ill-formed part gives
    // at most one unit per byte.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        size_t length = 0;
        if (SequenceAt(text, pos, c, length)) {
            AppendUtf16(out, c);
        } else if (escapeBytes) {
            // The ill-formed bytes E2 82 become the units DCE2 DC82, which FileNameToUtf8 turns
            // back into the same two bytes.
            for (size_t k = 0; k < length; ++k)
                out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[pos + k]));
        } else {
            out += static_cast<char16_t>(kReplacement);
        }
        pos += length;
    }
    return out;
}

}  // namespace

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

char32_t CodePointAt(std::u16string_view text, size_t pos, size_t& units)
{
    // The caller must keep pos below text.size(); nothing here checks it.
    const char32_t c = text[pos];
    if (IsHighSurrogate(c) && pos + 1 < text.size() && IsLowSurrogate(text[pos + 1])) {
        units = 2;
        // Each half carries ten bits above the base 0x10000. D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[pos + 1]) - 0xDC00);
    }
    units = 1;
    return c;
}

bool SequenceAt(std::string_view text, size_t pos, char32_t& c, size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    // Set before any return, so that a caller can step over a bad lead byte.
    length = 1;
    if (lead < 0x80) {
        c = lead;
        return true;
    }
    size_t extra = 0;
    // The range of the second byte, which rules out overlong forms, surrogates and values
    // above U+10FFFF; later bytes are any continuation byte.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    // The length grows only after a byte fits, so the byte that breaks a sequence is left for the
    // next step. In E2 82 41 the result is false with length 2, and 41 is then read as a character
    // of its own. On false, c is not a usable code point.
    for (size_t k = 1; k <= extra; ++k) {
        if (pos + k >= text.size()) return false;
        const auto next = static_cast<unsigned char>(text[pos + k]);
        const bool fits = k == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
        if (!fits) return false;
        c = (c << 6) | (next & 0x3F);
        length = k + 1;
    }
    return true;
}

size_t EncodeUtf16(char32_t c, char16_t units[2])
{
    if (c >= 0x10000) {
        c -= 0x10000;
        units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        return 2;
    }
    units[0] = static_cast<char16_t>(c);
    return 1;
}

size_t EncodeUtf8(char32_t c, char bytes[4])
{
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, char32_t c)
{
    char bytes[4];
    out.append(bytes, EncodeUtf8(c, bytes));
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0, units = 0; pos < text.size(); pos += units) {
        const char32_t c = CodePointAt(text, pos, units);
        // CodePointAt joins the pairs, so a surrogate seen here is unpaired.
        AppendUtf8(out, IsSurrogate(c) ? kReplacement : c);
    }
    return out;
}

std::u16string ToUtf16(std::string_view text) { return Decode(text, false); }

std::optional<std::string> FileNameToUtf8(std::u16string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t pos = 0, units = 0; pos < name.size(); pos += units) {
        const char32_t c = CodePointAt(name, pos, units);
        // This test must come before the one for surrogates, since the escape range lies inside
        // theirs. U+DC80 becomes the byte 0x80.
        if (IsEscapedByte(c)) {
            out += static_cast<char>(c - 0xDC00);
        } else if (IsSurrogate(c)) {
            return std::nullopt;
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::u16string FileNameToUtf16(std::string_view name) { return Decode(name, true); }

bool IsWellFormed(std::u16string_view text)
{
    for (size_t pos = 0, units = 0; pos < text.size(); pos += units) {
        const char32_t c = CodePointAt(text, pos, units);
        if (IsSurrogate(c)) return false;
    }
    return true;
}

bool IsWellFormed(std::string_view text)
{
    char32_t c = 0;
    for (size_t pos = 0, length = 0; pos < text.size(); pos += length)
        if (!SequenceAt(text, pos, c, length)) return false;
    return true;
}

}  // namespace kivutf
