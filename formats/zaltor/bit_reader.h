// Reads the bit-packed records of a data region: bits are taken from bit 7 down to bit 0 of
// each byte, bytes in order, and a value of width w is the next w bits, most significant bit
// first. Bits beyond the end of the region read as zero, so a record that the end cuts off
// never reads outside the buffer. Values are taken a 64-bit word at a time.
#pragma once
#include <cstddef>
#include <cstdint>

class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Moves to the start of byte bytePos of the region; the bit offset stays as it is, since
    // a segment's first record continues at the bit offset its predecessor left.
    void MoveToByte(size_t bytePos) { m_bytePos = bytePos; }

    // The next width bits (1 to 32) as an unsigned number.
    uint32_t Take(unsigned width)
    {
        const uint64_t window = LoadWindow(m_bytePos);
        const uint32_t value = static_cast<uint32_t>((window << m_bitOffset) >> (64u - width));
        const unsigned total = m_bitOffset + width;
        m_bytePos += total >> 3;
        m_bitOffset = total & 7u;
        return value;
    }

    size_t BytePos() const { return m_bytePos; }
    unsigned BitOffset() const { return m_bitOffset; }
    // The position has reached or passed the last byte of the region.
    bool AtEnd() const { return m_bytePos >= m_size; }

private:
    // Eight bytes from bytePos as a big-endian word, zeros past the end. At most 7 + 32 bits
    // of it are used, so one word always holds the whole value.
    uint64_t LoadWindow(size_t bytePos) const
    {
        uint64_t window = 0;
        if (bytePos < m_size && m_size - bytePos >= 8) {
            const uint8_t* p = m_data + bytePos;
            window = (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
                     (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
                     (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
                     (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
            return window;
        }
        for (size_t i = 0; i < 8; ++i) {
            window <<= 8;
            if (bytePos < m_size && i < m_size - bytePos) window |= m_data[bytePos + i];
        }
        return window;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_bytePos = 0;    // byte of the region that the next bit comes from
    unsigned m_bitOffset = 0;  // bits of that byte already taken, 0 to 7
};
