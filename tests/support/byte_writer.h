// Builds a file's bytes field by field: little-endian integers, texts, padding, and
// writes at a fixed offset for fixed-layout headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Keeps one growing buffer: the plain writers append at its end, while the At forms overwrite in
// place and grow it if needed. An append after an At form follows whatever that added:
// U8(1).U16At(4, 0x0203) gives 01 00 00 00 03 02, and the next byte lands at offset 6.
class ByteWriter {
public:
    ByteWriter& U8(uint8_t v) { m_bytes.push_back(v); return *this; }
    ByteWriter& U16(uint16_t v) { return LittleEndian(v, 2); }
    ByteWriter& U32(uint32_t v) { return LittleEndian(v, 4); }
    ByteWriter& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
    ByteWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    // Copies the bit pattern instead of converting the value: 1.0f is stored as 00 00 80 3F.
    ByteWriter& F32(float v) { uint32_t b; std::memcpy(&b, &v, 4); return U32(b); }
    ByteWriter& F64(double v) { uint64_t b; std::memcpy(&b, &v, 8); return LittleEndian(b, 8); }
    ByteWriter& Text(const std::string& s) { m_bytes.insert(m_bytes.end(), s.begin(), s.end()); return *this; }
    ByteWriter& Bytes(const std::vector<uint8_t>& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); return *this; }
    ByteWriter& Fill(size_t count, uint8_t value = 0) { m_bytes.insert(m_bytes.end(), count, value); return *this; }
    // Pads with value up to size bytes in all.
    ByteWriter& PadTo(size_t size, uint8_t value = 0)
    {
        // A buffer already longer than size is left whole, never cut.
        if (m_bytes.size() < size) m_bytes.resize(size, value);
        return *this;
    }
    // Writes text at offset, growing the buffer (with zeros) as needed.
    ByteWriter& TextAt(size_t offset, const std::string& s)
    {
        if (m_bytes.size() < offset + s.size()) m_bytes.resize(offset + s.size(), 0);
        std::memcpy(m_bytes.data() + offset, s.data(), s.size());
        return *this;
    }
    ByteWriter& U8At(size_t offset, uint8_t v)
    {
        if (m_bytes.size() <= offset) m_bytes.resize(offset + 1, 0);
        m_bytes[offset] = v;
        return *this;
    }
    // The low byte goes first: 0x1234 at offset 10 puts 34 at 10 and 12 at 11.
    ByteWriter& U16At(size_t offset, uint16_t v) { return U8At(offset, v & 0xFF).U8At(offset + 1, v >> 8); }
    ByteWriter& U32At(size_t offset, uint32_t v) { return U16At(offset, v & 0xFFFF).U16At(offset + 2, v >> 16); }

    size_t Size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Data() const { return m_bytes; }
    // Gives the live buffer for changes in place; a later write that grows it can invalidate
    // pointers into it.
    std::vector<uint8_t>& Data() { return m_bytes; }

private:
    ByteWriter& LittleEndian(uint64_t v, int width)
    {
        // Shifting makes the order independent of the machine's own. width must not exceed 8, the
        // bytes in v.
        for (int i = 0; i < width; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};
