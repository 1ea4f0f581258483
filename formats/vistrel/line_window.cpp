#include "line_window.h"

#include <cstring>

namespace {

constexpr size_t kWindowSize = 64 * 1024;
// After a jump (a search, or the first read) only this much is read: a client that reads
// one record here and there pays little, one that reads on gets the full window next.
constexpr size_t kJumpFillSize = 512;
static_assert(kJumpFillSize >= kLineBufferSize, "a fill short of the end holds a whole line");

}  // namespace

void LineWindow::Allocate()
{
    m_bytes.assign(kWindowSize, '\0');
    Discard();
}

void LineWindow::Release()
{
    std::vector<char>().swap(m_bytes);
    Discard();
}

void LineWindow::Discard()
{
    m_offset = 0;
    m_length = 0;
    m_holdsEnd = false;
}

bool LineWindow::Covers(int64_t offset) const
{
    if (offset < m_offset) return false;
    const int64_t end = m_offset + static_cast<int64_t>(m_length);
    if (offset > end) return false;
    // Either a full buffer's worth of the line, or everything up to the end of the file.
    return end - offset >= static_cast<int64_t>(kLineBufferSize) || m_holdsEnd;
}

bool LineWindow::Fill(DataFile& file, int64_t offset)
{
    // Reading on from the window's end is reading in turn; anything else is a jump.
    const bool inTurn = m_length > 0 && offset >= m_offset && offset <= m_offset + static_cast<int64_t>(m_length);
    const size_t request = inTurn || m_bytes.size() < kJumpFillSize ? m_bytes.size() : kJumpFillSize;
    Discard();
    if (m_bytes.empty() || !file.Seek(offset)) return false;
    m_offset = offset;
    m_length = file.Read(m_bytes.data(), request);
    m_holdsEnd = m_length < request;
    return true;
}

size_t TakeLine(const char* start, size_t available, char (&buffer)[kLineBufferSize])
{
    if (available == 0) return 0;
    const size_t span = available < kLineBufferSize ? available : kLineBufferSize;
    const char* lineFeed = static_cast<const char*>(std::memchr(start, '\n', span));
    size_t length;
    size_t taken;
    if (lineFeed != nullptr) {
        length = static_cast<size_t>(lineFeed - start);
        taken = length + 1;
    } else if (available < kLineBufferSize) {
        // The last line of the file, without a line feed.
        length = available;
        taken = available;
    } else {
        return 0;
    }
    std::memcpy(buffer, start, length);
    // The text is handled as a zero-terminated string from here on, so it ends at its
    // first zero byte, if it holds one.
    buffer[length] = '\0';
    return taken;
}

LineWindow::LineRead LineWindow::ReadLine(DataFile& file, int64_t offset, char (&buffer)[kLineBufferSize],
                                          int64_t* next)
{
    if (!Covers(offset) && !Fill(file, offset)) return LineRead::Unreadable;
    const size_t available = static_cast<size_t>(m_offset + static_cast<int64_t>(m_length) - offset);
    if (available == 0) return LineRead::AtEnd;
    const size_t taken = TakeLine(m_bytes.data() + (offset - m_offset), available, buffer);
    if (taken == 0) return LineRead::TooLong;
    *next = offset + static_cast<int64_t>(taken);
    return LineRead::Read;
}
