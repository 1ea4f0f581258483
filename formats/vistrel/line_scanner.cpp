#include "line_scanner.h"

#include <cstring>

namespace {

// Large enough that reading costs about what the disk costs, small enough to be harmless.
constexpr size_t kChunkSize = 512 * 1024;

}  // namespace

LineScanner::LineScanner(DataFile& file, int64_t limit)
    : m_file(file), m_remaining(limit > 0 ? limit : 0), m_chunk(kChunkSize)
{
}

bool LineScanner::Refill()
{
    m_chunkOffset += static_cast<int64_t>(m_filled);
    m_position = 0;
    m_filled = 0;
    if (m_remaining <= 0) return false;
    const size_t request =
        m_remaining < static_cast<int64_t>(m_chunk.size()) ? static_cast<size_t>(m_remaining) : m_chunk.size();
    m_filled = m_file.Read(m_chunk.data(), request);
    m_remaining -= static_cast<int64_t>(m_filled);
    // A read error ends the file like its end does.
    if (m_filled == 0) m_remaining = 0;
    return m_filled > 0;
}

bool LineScanner::Next(bool wantText)
{
    if (m_atEnd) return false;
    m_lineOffset = m_chunkOffset + static_cast<int64_t>(m_position);
    size_t textLength = 0;
    for (;;) {
        if (m_position == m_filled && !Refill()) {
            m_atEnd = true;
            // The last line may end without a line feed; nothing after the last one is no line.
            m_lineLength = m_chunkOffset - m_lineOffset;
            m_text[textLength] = '\0';
            return m_lineLength > 0;
        }
        const char* start = m_chunk.data() + m_position;
        const size_t available = m_filled - m_position;
        const char* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t piece = lineFeed != nullptr ? static_cast<size_t>(lineFeed - start) : available;
        if (wantText && textLength < kMaxLineLength) {
            const size_t room = kMaxLineLength - textLength;
            const size_t copied = piece < room ? piece : room;
            std::memcpy(m_text + textLength, start, copied);
            textLength += copied;
        }
        m_position += piece;
        if (lineFeed != nullptr) {
            m_lineLength = m_chunkOffset + static_cast<int64_t>(m_position) - m_lineOffset;
            ++m_position;
            m_text[textLength] = '\0';
            return true;
        }
    }
}
