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
    while (scanner.Next(m_recordOffsets.empty() || m_searchingVideo)) {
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
}
