// Reads the text header of a Mirvex file line by line. A line is everything up to, and not
// including, the next line feed; a carriage return in front of the line feed stays part of
// the line, since the file is read as bytes without any newline translation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "data_file.h"

class HeaderLineReader {
public:
    // Reads file from its start.
    explicit HeaderLineReader(DataFile& file) : m_file(file) {}
    HeaderLineReader(const HeaderLineReader&) = delete;
    HeaderLineReader& operator=(const HeaderLineReader&) = delete;

    // True once every byte of the file has been consumed.
    bool AtEnd();
    // The next line; at the end of the file an empty line.
    void ReadLine(std::string& line);

private:
    bool Fill();

    static constexpr size_t kChunkSize = 4096;

    DataFile& m_file;
    char m_chunk[kChunkSize];
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_exhausted = false;
};
