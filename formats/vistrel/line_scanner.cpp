#include "line_scanner.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace {

// Large enough that the reads cost little, small enough that a chunk is still in the cache
// when it is searched (chunks of 512 KiB made the open about twice as slow).
constexpr size_t kChunkSize = 64 * 1024;

// Bit i is set when p[i] is a line feed, for the 64 bytes from p.
inline uint64_t LineFeedMask(const char* p)
{
#if defined(__SSE2__)
    // Written out rather than as a loop: the compiler does not always unroll it, and the loop
    // then costs more than the compares.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const auto bits = [&](int i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed))));
    };
    return bits(0) | (bits(1) << 16) | (bits(2) << 32) | (bits(3) << 48);
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(p[i] == '\n') << i;
    return mask;
#endif
}

// Index of the lowest set bit of a mask that is not 0.
inline int LowestBit(uint64_t mask)
{
#if defined(__GNUC__)
    return __builtin_ctzll(mask);
#else
    int i = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++i;
    }
    return i;
#endif
}

// Where the index scan stands: the offset of the line being scanned, and where the next
// offset goes in the index's committed room, which ends at limit.
struct IndexEnd {
    int64_t lineStart;
    int32_t* out;
    int32_t* limit;
};

// Calls endLine for each line feed of the whole 64-byte blocks from p; returns where the
// blocks end (fewer than 64 bytes before end). endLine takes the line feed and the scan's
// state (IndexEnd) and gives the state after it. Both are passed by value, so that the state
// and what endLine holds stay in registers rather than being stored and read again for every
// line.
template <class EndLine>
inline const char* ScanBlocks(const char* p, const char* end, IndexEnd& state, EndLine endLine)
{
    IndexEnd at = state;
    for (; end - p >= 64; p += 64) {
        for (uint64_t mask = LineFeedMask(p); mask != 0; mask &= mask - 1) at = endLine(p + LowestBit(mask), at);
    }
    state = at;
    return p;
}

// On x86-64 processors that have AVX2 the blocks are compared 32 bytes at a time. Not on
// Windows, whose compilers here do not keep 32-byte spills aligned on the stack.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define KIV_LINE_SCAN_AVX2 1

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

template <class EndLine>
__attribute__((target("avx2"))) const char* ScanBlocksAvx2(const char* p, const char* end, IndexEnd& state,
                                                     EndLine endLine)
{
    IndexEnd at = state;
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    for (; end - p >= 64; p += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const auto lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lineFeed)));
        const auto highBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lineFeed)));
        uint64_t mask = static_cast<uint64_t>(lowBits) | (static_cast<uint64_t>(highBits) << 32);
        for (; mask != 0; mask &= mask - 1) at = endLine(p + __builtin_ctzll(mask), at);
    }
    state = at;
    return p;
}
#else
#define KIV_LINE_SCAN_AVX2 0
#endif

}  // namespace

LineScanner::LineScanner(DataFile& file, int64_t limit)
    : m_file(file), m_remaining(limit > 0 ? limit : 0), m_chunk(kChunkSize)
{
}

bool LineScanner::Refill()
{
    m_chunkOffset += static_cast<int64_t>(m_filled);
    m_position = 0;
    m_filled = 0;
    if (m_remaining <= 0) return false;
    const size_t request =
        m_remaining < static_cast<int64_t>(m_chunk.size()) ? static_cast<size_t>(m_remaining) : m_chunk.size();
    m_filled = m_file.Read(m_chunk.data(), request);
    m_remaining -= static_cast<int64_t>(m_filled);
    // A read error ends the file like its end does.
    if (m_filled == 0) m_remaining = 0;
    return m_filled > 0;
}

bool LineScanner::Next(bool wantText)
{
    if (m_atEnd) return false;
    m_lineOffset = m_chunkOffset + static_cast<int64_t>(m_position);
    size_t textLength = 0;
    for (;;) {
        if (m_position == m_filled && !Refill()) {
            m_atEnd = true;
            // The last line may end without a line feed; nothing after the last one is no line.
            m_lineLength = m_chunkOffset - m_lineOffset;
            m_text[textLength] = '\0';
            return m_lineLength > 0;
        }
        const char* start = m_chunk.data() + m_position;
        const size_t available = m_filled - m_position;
        const char* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t piece = lineFeed != nullptr ? static_cast<size_t>(lineFeed - start) : available;
        if (wantText && textLength < kMaxLineLength) {
            const size_t room = kMaxLineLength - textLength;
            const size_t copied = piece < room ? piece : room;
            std::memcpy(m_text + textLength, start, copied);
            textLength += copied;
        }
        m_position += piece;
        if (lineFeed != nullptr) {
            m_lineLength = m_chunkOffset + static_cast<int64_t>(m_position) - m_lineOffset;
            ++m_position;
            m_text[textLength] = '\0';
            return true;
        }
    }
}

void LineScanner::ReserveIndex(OffsetIndex& offsets, int64_t scanned) const
{
    // The index commits room for the rest of the file at once, from the lines' length so
    // far, with a little to spare; room committed but never written costs nothing.
    const size_t count = offsets.Size();
    size_t room = 64;
    if (count >= 64) {
        const int64_t unscanned = m_remaining + (m_chunkOffset + static_cast<int64_t>(m_filled) - scanned);
        const double perByte = static_cast<double>(count) / static_cast<double>(scanned > 0 ? scanned : 1);
        const double expected = perByte * static_cast<double>(unscanned) * 1.03 + 1024.0;
        // A record takes at least 12 bytes of the file.
        const double most = static_cast<double>(unscanned) / 12.0 + 2.0;
        room = static_cast<size_t>(expected < most ? expected : most);
        // Should the lines grow shorter, the index still grows by an eighth at least.
        if (room < count / 8) room = count / 8;
    }
    offsets.Expect(count + room);
}

void LineScanner::IndexRemaining(int64_t minLength, OffsetIndex& offsets)
{
    if (m_atEnd) return;
    IndexEnd state{m_chunkOffset + static_cast<int64_t>(m_position), offsets.End(), offsets.Limit()};
    while (m_position < m_filled || Refill()) {
        const char* base = m_chunk.data();
        const char* p = base + m_position;
        const char* const end = base + m_filled;
        const int64_t chunkOffset = m_chunkOffset;
        const auto endLine = [this, base, chunkOffset, minLength, &offsets](const char* lineFeed, IndexEnd at) {
            const int64_t lineFeedOffset = chunkOffset + (lineFeed - base);
            // The open has made sure that every offset fits.
            if (lineFeedOffset - at.lineStart >= minLength) {
                if (at.out != at.limit) {
                    *at.out++ = static_cast<int32_t>(at.lineStart);
                } else {
                    offsets.SetEnd(at.out);
                    ReserveIndex(offsets, lineFeedOffset);
                    offsets.Append(static_cast<int32_t>(at.lineStart));
                    at.out = offsets.End();
                    at.limit = offsets.Limit();
                }
            }
            at.lineStart = lineFeedOffset + 1;
            return at;
        };
        // Lines are short, so the line feeds of 64 bytes at a time are found at once rather
        // than by a search per line.
#if KIV_LINE_SCAN_AVX2
        if (HasAvx2()) p = ScanBlocksAvx2(p, end, state, endLine);
#endif
        p = ScanBlocks(p, end, state, endLine);
        while (const char* lineFeed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
            state = endLine(lineFeed, state);
            p = lineFeed + 1;
        }
        m_position = m_filled;
    }
    m_atEnd = true;
    offsets.SetEnd(state.out);
    // The last line may end without a line feed.
    if (m_chunkOffset - state.lineStart >= minLength) offsets.Append(static_cast<int32_t>(state.lineStart));
}
