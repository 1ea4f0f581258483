/*
 * Passes bytes unchanged to a stdio stream in bounded writes, and tells from a file name whether
 * gzip is wanted. After its first failed write the plain sink drops all later bytes.
 */
#include "output_sink.h"

namespace kivclient {
namespace {

class PlainSink : public OutputSink {
public:
    explicit PlainSink(std::FILE* out) : m_out(out) {}
    bool Write(const char* data, size_t size) override
    {
        if (!m_failed && !WriteInSteps(m_out, data, size)) m_failed = true;
        return !m_failed;
    }
    bool Finish() override
    {
        // A write that stdio only buffered may fail first here; ferror also reports an error from
        // before the flush.
        if (std::fflush(m_out) != 0 || std::ferror(m_out)) m_failed = true;
        return !m_failed;
    }

private:
    std::FILE* m_out;
    bool m_failed = false;
};

}  // namespace

std::unique_ptr<OutputSink> MakePlainSink(std::FILE* out) { return std::make_unique<PlainSink>(out); }

bool WriteInSteps(std::FILE* out, const char* data, size_t size)
{
    constexpr size_t kStep = size_t{1} << 20;
    for (size_t at = 0; at < size; at += kStep) {
        // 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        const size_t step = size - at < kStep ? size - at : kStep;
        if (std::fwrite(data + at, 1, step, out) != step) return false;
    }
    return true;
}

bool WantsGzip(const std::string& path)
{
    if (path.size() < 3) return false;
    const std::string end = path.substr(path.size() - 3);
    return end[0] == '.' && (end[1] == 'g' || end[1] == 'G') && (end[2] == 'z' || end[2] == 'Z');
}

}  // namespace kivclient
