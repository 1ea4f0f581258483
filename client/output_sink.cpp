#include "output_sink.h"

#include "output_file.h"

namespace kivclient {

bool OutputSink::WritePieces(const OutputPiece* pieces, size_t count, unsigned threads)
{
    (void)threads;
    bool good = true;
    for (size_t i = 0; i < count && good; ++i) good = Write(pieces[i].data, pieces[i].size);
    return good;
}

namespace {

class PlainSink : public OutputSink {
public:
    explicit PlainSink(std::FILE* out) : m_out(out) {}
    bool Write(const char* data, size_t size) override
    {
        if (!m_failed && std::fwrite(data, 1, size, m_out) != size) m_failed = true;
        return !m_failed;
    }
    bool Finish() override
    {
        if (std::fflush(m_out) != 0 || std::ferror(m_out)) m_failed = true;
        return !m_failed;
    }

private:
    std::FILE* m_out;
    bool m_failed = false;
};

class FileSink : public OutputSink {
public:
    explicit FileSink(OutputFile& file) : m_file(file) {}
    bool Write(const char* data, size_t size) override
    {
        if (!m_failed && !m_file.Write(data, size)) m_failed = true;
        return !m_failed;
    }
    bool WritePieces(const OutputPiece* pieces, size_t count, unsigned threads) override
    {
        if (!m_failed && !m_file.WritePieces(pieces, count, threads)) m_failed = true;
        return !m_failed;
    }
    bool Finish() override
    {
        std::FILE* stream = m_file.Stream();
        if (stream == nullptr || std::fflush(stream) != 0 || std::ferror(stream)) m_failed = true;
        return !m_failed;
    }

private:
    OutputFile& m_file;
    bool m_failed = false;
};

}  // namespace

std::unique_ptr<OutputSink> MakePlainSink(std::FILE* out) { return std::make_unique<PlainSink>(out); }
std::unique_ptr<OutputSink> MakeFileSink(OutputFile& file) { return std::make_unique<FileSink>(file); }

bool WantsGzip(const std::string& path)
{
    if (path.size() < 3) return false;
    const std::string end = path.substr(path.size() - 3);
    return end[0] == '.' && (end[1] == 'g' || end[1] == 'G') && (end[2] == 'z' || end[2] == 'Z');
}

}  // namespace kivclient
