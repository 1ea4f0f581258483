// One record block of a segment: room for 65,500 records taken at once, filled in order and
// cut to its records when the segment ends. The cut gives the rest of the storage back in
// place, without copying the records, so the open never holds a block twice.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "binoc_point.h"

static_assert(std::is_trivially_copyable<CBinocPoint>::value, "records are moved as bytes");

class RecordBlock {
public:
    RecordBlock() = default;
    ~RecordBlock() { std::free(m_points); }
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    const CBinocPoint& operator[](size_t i) const { return m_points[i]; }

    void clear() { m_size = 0; }

    // Room for count records; throws std::bad_alloc when there is none.
    void reserve(size_t count)
    {
        if (count > m_capacity) Reallocate(count);
    }

    void push_back(const CBinocPoint& point)
    {
        if (m_size == m_capacity) Reallocate(m_capacity > 0 ? m_capacity * 2 : 1);
        m_points[m_size++] = point;
    }

    // Gives back the storage beyond the records.
    void shrink_to_fit()
    {
        if (m_size == m_capacity) return;
        if (m_size == 0) {
            std::free(m_points);
            m_points = nullptr;
            m_capacity = 0;
            return;
        }
        // Shrinking keeps the records where they are; should it fail, the block stays as it was.
        void* shrunk = std::realloc(m_points, m_size * sizeof(CBinocPoint));
        if (shrunk == nullptr) return;
        m_points = static_cast<CBinocPoint*>(shrunk);
        m_capacity = m_size;
    }

private:
    void Reallocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(CBinocPoint)) throw std::bad_alloc();
        void* grown = std::realloc(m_points, count * sizeof(CBinocPoint));
        if (grown == nullptr) throw std::bad_alloc();
        m_points = static_cast<CBinocPoint*>(grown);
        m_capacity = count;
    }

    CBinocPoint* m_points = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
