// The open-time index: one 32-bit offset per data line, in file order.
#include "line_scanner.h"
#include "reader_vistrel2.h"

void ReaderVistrel2::IndexDataLines(LineScanner& scanner, int64_t length)
{
    // Every data line but the last takes at least 12 bytes with its line feed, so a file
    // holds no more than this many.
    m_recordOffsets.Reserve(static_cast<size_t>(length / static_cast<int64_t>(kMinDataLineLength + 1)) + 1);
    DataLine scratch = {};
    // Record 1 is parsed for its frame; later lines only while no line has named a video,
    // which captures the first video path in file order. A line of 400 characters or more
    // is still one line and one record; the open looks at its first 399 characters.
    while (m_recordOffsets.Empty() || m_searchingVideo) {
        if (!scanner.Next(true)) break;
        if (scanner.Length() < static_cast<int64_t>(kMinDataLineLength)) continue;
        const bool first = m_recordOffsets.Empty();
        if (first) {
            // Until the scan knows better, the rest of the file is taken for lines as long as
            // the first one.
            const int64_t rest = length - scanner.Offset();
            m_recordOffsets.Expect(static_cast<size_t>(rest / (scanner.Length() + 1)) + 1);
        }
        // The open has made sure that every offset fits.
        m_recordOffsets.Append(static_cast<int32_t>(scanner.Offset()));
        if (first) {
            ParseDataLine(scanner.Text(), scratch);
            m_firstFrame = scratch.frame;
        } else if (m_searchingVideo) {
            SearchVideoPath(scanner.Text());
        }
    }
    // The rest of the lines only count.
    scanner.IndexRemaining(static_cast<int64_t>(kMinDataLineLength), m_recordOffsets);
    // The index keeps one offset per record: room committed past the last is given back.
    m_recordOffsets.Finish();
}
