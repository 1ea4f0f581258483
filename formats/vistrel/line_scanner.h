// Walks the lines of a file once, front to back, reading it in large chunks and finding
// line ends with memchr. A line ends at a line feed, which is not part of it; a carriage
// return in front of it is. A line of any length is one line: only its first 399
// characters are kept as text, and only when the caller asks for them. Chunks are small
// enough to stay in the processor's cache between the read and the search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data_file.h"
#include "data_line.h"
#include "offset_index.h"

class LineScanner {
public:
    // Reads at most limit bytes of file from its current position, which is offset 0.
    // Throws std::bad_alloc when the chunk buffer cannot be had.
    LineScanner(DataFile& file, int64_t limit);

    // Moves to the next line; false when the file holds no further character. With wantText
    // the line's first characters are kept for Text().
    bool Next(bool wantText);

    // Appends the offset of every further line of at least minLength characters, to the end
    // of the file; the lines' texts are not kept. The index's fast path once no line needs
    // to be looked at.
    void IndexRemaining(int64_t minLength, OffsetIndex& offsets);

    // Offset of the line's first byte from the start of the file.
    int64_t Offset() const { return m_lineOffset; }
    // Characters before the line feed, however many.
    int64_t Length() const { return m_lineLength; }
    // The first up to 399 characters of the line, zero-terminated and writable; empty
    // unless Next was asked for the text.
    char* Text() { return m_text; }

private:
    bool Refill();
    // Makes room in the full index offsets for the lines expected behind the scanned bytes.
    void ReserveIndex(OffsetIndex& offsets, int64_t scanned) const;

    DataFile& m_file;
    int64_t m_remaining;
    std::vector<char> m_chunk;
    size_t m_filled = 0;
    size_t m_position = 0;
    // Offset of m_chunk[0] in the file.
    int64_t m_chunkOffset = 0;
    bool m_atEnd = false;

    int64_t m_lineOffset = 0;
    int64_t m_lineLength = 0;
    char m_text[kLineBufferSize] = {};
};
