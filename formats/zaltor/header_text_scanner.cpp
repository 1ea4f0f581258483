/*
 * Moves a cursor through the text as calls are chained, each returning the scanner itself. Failure
 * is sticky: later calls then neither move the cursor nor write their outputs, so one check after
 * the chain is enough.
 */
#include "header_text_scanner.h"

#include <cstring>

#include "number_parsing.h"

void HeaderTextScanner::SkipWhiteSpace()
{
    while (IsHeaderWhiteSpace(*m_next)) ++m_next;
}

HeaderTextScanner& HeaderTextScanner::Literal(const char* pattern)
{
    for (const char* p = pattern; *p != '\0' && !m_failed; ++p) {
        if (IsHeaderWhiteSpace(*p)) {
            SkipWhiteSpace();
        } else if (*m_next == *p) {
            // At the end of the text *m_next is the terminator, which equals no pattern character,
            // so the cursor cannot pass it.
            ++m_next;
        } else {
            m_failed = true;
        }
    }
    return *this;
}

HeaderTextScanner& HeaderTextScanner::Token(char* out, size_t maxLength)
{
    if (m_failed) return *this;
    SkipWhiteSpace();
    const char* start = m_next;
    const char* end = start;
    while (*end != '\0' && !IsHeaderWhiteSpace(*end)) ++end;
    const size_t length = static_cast<size_t>(end - start);
    // Checked before the copy, so a failed token leaves out untouched.
    if (length == 0 || length > maxLength) {
        m_failed = true;
        return *this;
    }
    std::memcpy(out, start, length);
    out[length] = '\0';
    m_next = end;
    ++m_matched;
    return *this;
}

HeaderTextScanner& HeaderTextScanner::Integer(int32_t* out)
{
    if (m_failed) return *this;
    const char* end = m_next;
    const int32_t value = ParseInt32Clamped(m_next, &end);
    // An end that has not moved means no number was read.
    if (end == m_next) {
        m_failed = true;
        return *this;
    }
    *out = value;
    m_next = end;
    ++m_matched;
    return *this;
}
