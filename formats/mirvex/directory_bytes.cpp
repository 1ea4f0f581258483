/*
 * Buffers the file so that Next can hand out each piece from contiguous memory, calling Refill
 * only when fewer bytes than asked for are left.
 */
#include "directory_bytes.h"

#include <cstring>

void DirectoryBytes::Refill()
{
    // Keep the bytes not yet consumed and append what the file holds behind them.
    const size_t kept = m_end - m_begin;
    // With 4096 bytes buffered, 141 entries of 29 bytes leave 7, which move to the front; the
    // ranges may overlap.
    if (kept > 0 && m_begin > 0) std::memmove(m_buffer, m_buffer + m_begin, kept);
    m_begin = 0;
    m_end = kept;
    if (m_exhausted) return;
    if (m_nextRead < 0 || !m_file.Seek(m_nextRead)) {
        m_exhausted = true;
        return;
    }
    const size_t got = m_file.Read(m_buffer + m_end, kBufferSize - m_end);
    if (got == 0) m_exhausted = true;
    m_end += got;
    m_nextRead += static_cast<int64_t>(got);
}

ByteCursor DirectoryBytes::Next(size_t count)
{
    if (count > kMaxPiece) count = kMaxPiece;
    if (m_end - m_begin < count) Refill();
    const size_t held = m_end - m_begin;
    const size_t available = held < count ? held : count;
    ByteCursor cursor(m_buffer + m_begin, available);
    m_begin += available;
    return cursor;
}
