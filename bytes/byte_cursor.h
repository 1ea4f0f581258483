// A bounds-checked cursor over bytes read from a file. A read past the end yields 0 and
// sets a sticky error; later reads yield 0 as well. Callers read a run of fields and check
// once. Integers are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Offset() const { return m_offset; }
    size_t Size() const { return m_size; }
    size_t Remaining() const { return m_offset < m_size ? m_size - m_offset : 0; }
    bool Failed() const { return m_failed; }
    bool AtEnd() const { return m_offset >= m_size; }

    // Moves to offset; an offset beyond the end fails.
    bool Seek(size_t offset)
    {
        if (offset > m_size) {
            m_failed = true;
            m_offset = m_size;
            return false;
        }
        m_offset = offset;
        return true;
    }
    // Marks the bytes bad for a reason the cursor cannot see (a value out of its range):
    // from here on every read yields 0, as after a read past the end.
    void Fail()
    {
        m_failed = true;
        m_offset = m_size;
    }
    void Skip(size_t count)
    {
        if (count > Remaining()) {
            m_failed = true;
            m_offset = m_size;
        } else {
            m_offset += count;
        }
    }

    uint8_t U8() { return static_cast<uint8_t>(ReadLittleEndian(1)); }
    uint16_t U16() { return static_cast<uint16_t>(ReadLittleEndian(2)); }
    uint32_t U32() { return static_cast<uint32_t>(ReadLittleEndian(4)); }
    int8_t I8() { return static_cast<int8_t>(U8()); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32()
    {
        const uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double F64()
    {
        const uint64_t bits = ReadLittleEndian(8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Copies count bytes into out; on a short read the missing bytes are zero.
    bool Bytes(void* out, size_t count)
    {
        const size_t available = count <= Remaining() ? count : Remaining();
        if (available > 0) std::memcpy(out, m_data + m_offset, available);
        if (available < count) {
            std::memset(static_cast<uint8_t*>(out) + available, 0, count - available);
            m_failed = true;
            m_offset = m_size;
            return false;
        }
        m_offset += count;
        return true;
    }

    // Pointer to the next count bytes and skips them, or null (and the error) if they are not all there.
    const uint8_t* Take(size_t count)
    {
        if (m_failed || count > Remaining()) {
            m_failed = true;
            m_offset = m_size;
            return nullptr;
        }
        const uint8_t* p = m_data + m_offset;
        m_offset += count;
        return p;
    }

private:
    uint64_t ReadLittleEndian(size_t width)
    {
        if (m_failed || width > Remaining()) {
            m_failed = true;
            m_offset = m_size;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(m_data[m_offset + i]) << (8 * i);
        m_offset += width;
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    bool m_failed = false;
};
