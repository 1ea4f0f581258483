// Sequential reading of the binary directories behind the record area, in pieces of one entry.
// A read at or past the end of the file yields zeros, so a directory cut short fails at the
// next mark or number it should have found.
#pragma once
#include <cstddef>
#include <cstdint>

#include "byte_cursor.h"
#include "data_file.h"

class DirectoryBytes {
public:
    // start is a byte offset from the start of the file; one outside the file reads as zeros.
    DirectoryBytes(DataFile& file, int64_t start) : m_file(file), m_nextRead(start) {}
    DirectoryBytes(const DirectoryBytes&) = delete;
    DirectoryBytes& operator=(const DirectoryBytes&) = delete;

    // A cursor over the next count bytes (count <= kMaxPiece); the bytes that the file does
    // not hold read as 0 through it.
    ByteCursor Next(size_t count);

    static constexpr size_t kMaxPiece = 64;

private:
    void Refill();

    static constexpr size_t kBufferSize = 4096;

    DataFile& m_file;
    int64_t m_nextRead;  // file offset of the byte behind the buffered ones
    bool m_exhausted = false;
    uint8_t m_buffer[kBufferSize];
    size_t m_begin = 0;
    size_t m_end = 0;
};
