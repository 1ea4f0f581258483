// A fixed read-ahead window over a data file, for the readers that take their records from
// the file in turn (Mirvex blocks, Vistrel lines): reading in turn costs one copy of the
// record and a seek and a read only when the window runs out, as a buffered stream does;
// a search that lands inside the window reads no file. A jump (a search, or the first read)
// fills only a little of the window, so that a client that reads one record here and there
// pays little and one that reads on gets the full window next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data_file.h"

class ReadAheadWindow {
public:
    static constexpr size_t kSize = 64 * 1024;

    // jumpFillSize: what a jump reads, at most the window's size; at least the longest record
    // the reader takes from one fill.
    explicit ReadAheadWindow(size_t jumpFillSize) : m_jumpFillSize(jumpFillSize < kSize ? jumpFillSize : kSize) {}

    // Takes the window's memory (std::bad_alloc when there is none) or gives it back.
    void Allocate();
    void Release();
    // Forgets what the window holds, so that the next read fetches the file afresh; whoever
    // reads the file past the window calls it.
    void Discard();

    // The file's bytes from offset on, reading the file first unless the window holds wanted
    // of them there, or all that the file holds of them: *available receives how many the
    // window holds from offset on (0 at the end of the file, and fewer than wanted only
    // there). Null when the file cannot be read there, or the window has no memory.
    const char* Serve(DataFile& file, int64_t offset, size_t wanted, size_t* available);

private:
    bool Covers(int64_t offset, size_t wanted) const;
    bool Fill(DataFile& file, int64_t offset);
    int64_t End() const { return m_offset + static_cast<int64_t>(m_length); }

    size_t m_jumpFillSize;
    std::vector<char> m_bytes;
    // The window holds the file's bytes [m_offset, m_offset + m_length).
    int64_t m_offset = 0;
    size_t m_length = 0;
    // The last fill stopped at the end of the file.
    bool m_holdsEnd = false;
};
