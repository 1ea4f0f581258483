// The gzip sink: the bytes cut into pieces of kPieceBytes, each compressed by libdeflate as a
// gzip member of its own and written out at once. A series of members is one gzip file (every
// gzip reader reads on past a member's end), and a whole piece at a time is what lets libdeflate
// compress faster than a streaming deflate at the same level, with the same ratio give or take
// a few bytes per member.
#include <libdeflate.h>

#include <vector>

#include "output_sink.h"

namespace kivclient {
namespace {

class GzipSink : public OutputSink {
public:
    explicit GzipSink(std::FILE* out) : m_out(out), m_compressor(libdeflate_alloc_compressor(kLevel))
    {
        m_failed = m_compressor == nullptr;
        if (!m_failed) {
            m_pending.reserve(kPieceBytes);
            m_compressed.resize(libdeflate_gzip_compress_bound(m_compressor, kPieceBytes));
        }
    }
    ~GzipSink() override
    {
        if (m_compressor != nullptr) libdeflate_free_compressor(m_compressor);
    }
    bool Write(const char* data, size_t size) override
    {
        while (!m_failed && size > 0) {
            const size_t room = kPieceBytes - m_pending.size();
            const size_t taken = size < room ? size : room;
            m_pending.insert(m_pending.end(), data, data + taken);
            data += taken;
            size -= taken;
            if (m_pending.size() == kPieceBytes) CompressPending();
        }
        return !m_failed;
    }
    bool Finish() override
    {
        // An empty output is still one (empty) member, so that the file is a gzip file.
        if (!m_failed && (!m_pending.empty() || !m_wroteMember)) CompressPending();
        if (std::fflush(m_out) != 0 || std::ferror(m_out)) m_failed = true;
        return !m_failed;
    }

private:
    // The level of `gzip -6`, zlib's default.
    static constexpr int kLevel = 6;
    // Large enough that a member's header and its first window cost nothing in the ratio, small
    // enough that the two buffers stay a few megabytes.
    static constexpr size_t kPieceBytes = size_t{1} << 20;

    void CompressPending()
    {
        const size_t produced = libdeflate_gzip_compress(m_compressor, m_pending.data(), m_pending.size(),
                                                         m_compressed.data(), m_compressed.size());
        // The buffer holds the bound for a whole piece, so no compression can run out of room.
        if (produced == 0 || !WriteInSteps(m_out, m_compressed.data(), produced)) m_failed = true;
        m_wroteMember = true;
        m_pending.clear();
    }

    std::FILE* m_out;
    libdeflate_compressor* m_compressor;
    bool m_failed = false;
    bool m_wroteMember = false;
    std::vector<char> m_pending;
    std::vector<char> m_compressed;
};

}  // namespace

std::unique_ptr<OutputSink> MakeGzipSink(std::FILE* out) { return std::make_unique<GzipSink>(out); }

}  // namespace kivclient
