// The open-time index: one 32-bit offset per data line, in file order.
#include "line_scanner.h"
#include "reader_vistrel2.h"

void ReaderVistrel2::IndexDataLines(LineScanner& scanner)
{
    m_recordOffsets.clear();
    DataLine scratch = {};
    // Record 1 is parsed for its frame; later lines only while no line has named a video,
    // which captures the first video path in file order. A line of 400 characters or more
    // is still one line and one record; the open looks at its first 399 characters.
    while (m_recordOffsets.empty() || m_searchingVideo) {
        if (!scanner.Next(true)) break;
        if (scanner.Length() < static_cast<int64_t>(kMinDataLineLength)) continue;
        const bool first = m_recordOffsets.empty();
        // The open has made sure that every offset fits.
        m_recordOffsets.push_back(static_cast<int32_t>(scanner.Offset()));
        if (first) {
            ParseDataLine(scanner.Text(), scratch);
            m_firstFrame = scratch.frame;
        } else if (m_searchingVideo) {
            SearchVideoPath(scanner.Text());
        }
    }
    // The rest of the lines only count.
    scanner.IndexRemaining(static_cast<int64_t>(kMinDataLineLength), m_recordOffsets);
    // The index keeps one offset per record: its spare room was reserved but never written,
    // so it takes no memory. Only much of it is worth a copy to cut it.
    if (m_recordOffsets.capacity() - m_recordOffsets.size() > m_recordOffsets.size() / 16) {
        m_recordOffsets.shrink_to_fit();
    }
}
