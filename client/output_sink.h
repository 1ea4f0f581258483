// Where a client writes a stream of bytes (kivfile export's lines, a BIDS physio file): a file or
// standard output as it is, or a file compressed as gzip.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

namespace kivclient {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Takes the bytes; false once anything failed (the rest is then dropped).
    virtual bool Write(const char* data, size_t size) = 0;
    // Writes out what is still held (for gzip, the end of the stream); false when the output
    // failed at any point.
    virtual bool Finish() = 0;
};

// Passes the bytes on to another sink and remembers whether it refused any, so that a long read
// stops as soon as its output fails instead of reading the rest of the file for nothing.
class WatchedSink : public OutputSink {
public:
    explicit WatchedSink(OutputSink& inner) : m_inner(inner) {}
    bool Write(const char* data, size_t size) override
    {
        if (!m_failed && !m_inner.Write(data, size)) m_failed = true;
        return !m_failed;
    }
    bool Finish() override
    {
        if (!m_inner.Finish()) m_failed = true;
        return !m_failed;
    }
    bool Failed() const { return m_failed; }

private:
    OutputSink& m_inner;
    bool m_failed = false;
};

// The bytes as they are.
std::unique_ptr<OutputSink> MakePlainSink(std::FILE* out);
// The bytes as gzip at the level of `gzip -6` (gzip_sink.cpp).
std::unique_ptr<OutputSink> MakeGzipSink(std::FILE* out);

// Writes size bytes to out in writes of 1 MiB at most; false when any failed. Buffered writes of
// 2 MiB or more were several times slower than writes of 1 MiB on a machine that hands its free
// memory back to a host (757 MB in 0.6 to 2.1 s against 0.13 to 0.16 s), it seems because the
// file's cache is then made of pages of 2 MiB, which must be found and cleared whole.
bool WriteInSteps(std::FILE* out, const char* data, size_t size);

// Whether an output file's name asks for gzip: it ends in ".gz" (in any case).
bool WantsGzip(const std::string& path);

}  // namespace kivclient
