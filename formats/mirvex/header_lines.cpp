/*
 * Cuts the file into lines from a chunk that Fill replaces only once it is used up, so AtEnd can
 * call it without losing bytes.
 */
#include "header_lines.h"

#include <cstring>

bool HeaderLineReader::Fill()
{
    if (m_begin < m_end) return true;
    if (m_exhausted) return false;
    m_begin = 0;
    m_end = m_file.Read(m_chunk, kChunkSize);
    if (m_end == 0) m_exhausted = true;
    return m_end > 0;
}

bool HeaderLineReader::AtEnd()
{
    return !Fill();
}

void HeaderLineReader::ReadLine(std::string& line)
{
    line.clear();
    while (Fill()) {
        const char* start = m_chunk + m_begin;
        const size_t available = m_end - m_begin;
        const void* feed = std::memchr(start, '\n', available);
        if (feed != nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char*>(feed) - start);
            line.append(start, length);
            m_begin += length + 1;
            return;
        }
        // Without a line feed here, the line goes on in the next chunk or ends with the file.
        line.append(start, available);
        m_begin = m_end;
    }
}
