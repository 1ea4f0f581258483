#include "output_sink.h"

#include <zlib.h>

#include <vector>

namespace kivclient {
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

class GzipSink : public OutputSink {
public:
    explicit GzipSink(std::FILE* out) : m_out(out), m_buffer(kBufferBytes)
    {
        // 15 + 16: the largest window, wrapped as gzip rather than zlib.
        m_ready = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        m_failed = !m_ready;
    }
    ~GzipSink() override
    {
        if (m_ready) deflateEnd(&m_stream);
    }
    bool Write(const char* data, size_t size) override
    {
        // Lines are gathered first, so that deflate is called on large pieces.
        if (m_failed) return false;
        m_pending.append(data, size);
        if (m_pending.size() >= kBufferBytes) Deflate(Z_NO_FLUSH);
        return !m_failed;
    }
    bool Finish() override
    {
        if (!m_failed) Deflate(Z_FINISH);
        if (std::fflush(m_out) != 0 || std::ferror(m_out)) m_failed = true;
        return !m_failed;
    }

private:
    static constexpr size_t kBufferBytes = 1 << 16;

    // Compresses what is pending (and with Z_FINISH ends the stream), writing out each full buffer.
    void Deflate(int flush)
    {
        size_t offset = 0;
        for (;;) {
            // avail_in is 32 bits wide; what does not fit goes in the next turn.
            const size_t piece = std::min<size_t>(m_pending.size() - offset, 1u << 30);
            m_stream.next_in = reinterpret_cast<Bytef*>(&m_pending[0]) + offset;
            m_stream.avail_in = static_cast<uInt>(piece);
            m_stream.next_out = m_buffer.data();
            m_stream.avail_out = static_cast<uInt>(m_buffer.size());
            const bool last = offset + piece == m_pending.size();
            const int result = deflate(&m_stream, last ? flush : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) {
                m_failed = true;
                return;
            }
            offset += piece - m_stream.avail_in;
            const size_t produced = m_buffer.size() - m_stream.avail_out;
            if (produced > 0 && std::fwrite(m_buffer.data(), 1, produced, m_out) != produced) {
                m_failed = true;
                return;
            }
            // Done when every byte is taken and deflate had room to spare (or ended the stream).
            if (flush == Z_FINISH ? result == Z_STREAM_END : (offset == m_pending.size() && m_stream.avail_out != 0)) break;
        }
        m_pending.clear();
    }

    std::FILE* m_out;
    z_stream m_stream{};
    bool m_ready = false;
    bool m_failed = false;
    std::string m_pending;
    std::vector<Bytef> m_buffer;
};

}  // namespace

std::unique_ptr<OutputSink> MakePlainSink(std::FILE* out) { return std::make_unique<PlainSink>(out); }
std::unique_ptr<OutputSink> MakeGzipSink(std::FILE* out) { return std::make_unique<GzipSink>(out); }

bool WantsGzip(const std::string& path)
{
    if (path.size() < 3) return false;
    const std::string end = path.substr(path.size() - 3);
    return end[0] == '.' && (end[1] == 'g' || end[1] == 'G') && (end[2] == 'z' || end[2] == 'Z');
}

}  // namespace kivclient
