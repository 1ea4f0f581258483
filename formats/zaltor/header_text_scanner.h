// Matches one header field pattern against a zero-terminated text, the way the header's
// fields have always been read:
// - a white-space character in a pattern matches any run of white space, also an empty one;
//   every other pattern character must match exactly;
// - a token is a run of non-white-space characters after leading white space; a token longer
//   than its limit fails;
// - an integer is an optional sign and decimal digits after leading white space;
// - the first mismatch stops the pattern: fields matched before it keep their values, the
//   later ones are left as they were.
// The text ends at its terminator.
#pragma once
#include <cstddef>
#include <cstdint>

class HeaderTextScanner {
public:
    explicit HeaderTextScanner(const char* text) : m_next(text) {}

    // Pattern text between fields.
    HeaderTextScanner& Literal(const char* pattern);
    // A token of at most maxLength characters into out (which holds maxLength + 1 chars).
    HeaderTextScanner& Token(char* out, size_t maxLength);
    HeaderTextScanner& Integer(int32_t* out);

    bool Failed() const { return m_failed; }
    // Number of fields (tokens and integers) matched so far.
    int Matched() const { return m_matched; }

private:
    void SkipWhiteSpace();

    const char* m_next;
    bool m_failed = false;
    int m_matched = 0;
};

// Blank, tab, CR, LF, vertical tab and form feed.
inline bool IsHeaderWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
