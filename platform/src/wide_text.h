// UTF-16 and UTF-8 for file names and scripts inside the platform layer.
#pragma once
#include <windows.h>

#include <string>

namespace kivtext {

// Counts UTF-16 units up to the terminating zero, so a surrogate pair counts as two; null counts
// as 0.
inline size_t WideLength(const WCHAR* text)
{
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

// Unpaired surrogates become U+FFFD.
inline std::string ToUtf8(const std::u16string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // A high surrogate joins the low one after it, and ++i then steps over that second unit:
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A high surrogate at the end of the
        // text has no partner and falls to the next branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::string ToUtf8(const WCHAR* text)
{
    return ToUtf8(std::u16string(text, WideLength(text)));
}

// Malformed sequences become U+FFFD, one per byte.
inline std::u16string FromUtf8(const std::string& in)
{
    std::u16string out;
    size_t pos = 0;
    while (pos < in.size()) {
        const unsigned char lead = static_cast<unsigned char>(in[pos]);
        // 9 marks a byte that cannot start a sequence: a continuation byte (0x80 to 0xBF) or 0xF8
        // and above.
        size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
        char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        // The lead byte and its continuation bytes must all lie inside the text, so a sequence cut
        // off at the end is malformed.
        bool good = extra != 9 && extra < in.size() - pos;
        for (size_t k = 1; good && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(in[pos + k]);
            if ((next & 0xC0) != 0x80) good = false;
            c = (c << 6) | (next & 0x3F);
        }
        // The smallest value that needs each number of continuation bytes. Longer spellings are
        // refused: C0 80 decodes to 0, below 0x80. The index stays in range because good is
        // already false when extra is 9.
        static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (good && (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) good = false;
        if (!good) {
            out += u'\xFFFD';
            // Steps over the lead byte alone, so the bytes after it are tried afresh: C3 41 gives
            // U+FFFD and then "A".
            ++pos;
            continue;
        }
        pos += extra + 1;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

}  // namespace kivtext
