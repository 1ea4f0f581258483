// UTF-16 and UTF-8, both ways, in the two modes that the library and its programs need.
//
// Text mode, for what is read and shown (item names, header texts, messages, output):
//   - to UTF-8: an unpaired surrogate becomes U+FFFD;
//   - to UTF-16: every maximal part of an ill-formed sequence (a byte that cannot begin a
//     sequence, a sequence cut short, an overlong form, a surrogate or a value above U+10FFFF
//     written in UTF-8) becomes one U+FFFD.
// File-name mode, so that any name that the system hands out opens again:
//   - to UTF-16: each byte of an ill-formed part becomes U+DC80 to U+DCFF, the byte plus
//     0xDC00 (0x80 to 0xFF are the only bytes an ill-formed part holds);
//   - to UTF-8: an unpaired U+DC80 to U+DCFF becomes the byte it stands for again; any other
//     unpaired surrogate names no file there, and the conversion fails.
//   Names that are well-formed UTF-8 are the same in both modes. This is the escape Python
//   uses for names whose bytes are not UTF-8, so such a name round-trips through it.
//
// Standard C++ only: the Linux build, its platform layer and the Windows build compile it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kivutf {

// Text mode.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// File-name mode; nullopt for a name with an unpaired surrogate outside U+DC80 to U+DCFF.
std::optional<std::string> FileNameToUtf8(std::u16string_view name);
std::u16string FileNameToUtf16(std::string_view name);

// True when every surrogate is paired: the text converts to UTF-8 and back unchanged.
bool IsWellFormed(std::u16string_view text);
// True when the bytes are well-formed UTF-8: they convert to UTF-16 and back unchanged.
bool IsWellFormed(std::string_view text);

// The UTF-8 of one code point up to U+10FFFF (a surrogate is written as if it were a
// character; callers that must not write one check first).
void AppendUtf8(std::string& out, char32_t c);

// One step of each direction, for a caller that fills a buffer of its own (the platform
// layer's code page functions) and so cannot take a whole string back.
bool IsSurrogate(char32_t c);
// The code point at text[pos] and how many units it takes; an unpaired surrogate is given
// as it is, in one unit.
char32_t CodePointAt(std::u16string_view text, size_t pos, size_t& units);
// The sequence at text[pos]: true with its code point and length when it is well-formed;
// otherwise false with the length of its maximal ill-formed part (at least 1), the part
// that text mode replaces by one U+FFFD.
bool SequenceAt(std::string_view text, size_t pos, char32_t& c, size_t& length);
// The units or bytes of one code point up to U+10FFFF, and how many there are.
size_t EncodeUtf16(char32_t c, char16_t units[2]);
size_t EncodeUtf8(char32_t c, char bytes[4]);

// UTF-16 text as the converter takes it, from a pointer to WCHAR or OLECHAR: char16_t with
// the platform layer, wchar_t (of the same 16 bits) on Windows.
inline std::u16string_view View(const char16_t* text, size_t length) { return std::u16string_view(text, length); }
#ifdef _WIN32
inline std::u16string_view View(const wchar_t* text, size_t length)
{
    return std::u16string_view(reinterpret_cast<const char16_t*>(text), length);
}
#endif

}  // namespace kivutf
