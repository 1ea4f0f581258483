// One record block of a segment: room for 65,500 records taken at once, filled in order and
// cut to its records when the segment ends. The records are kept in the block's columns (see
// RecordColumns), one after the other in one allocation; the cut moves each column down to
// where a block of the records' number would have it and gives the rest back in place, so the
// open never holds a block twice.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "binoc_point.h"
#include "record_columns.h"

class RecordBlock {
public:
    RecordBlock() = default;
    ~RecordBlock() { std::free(m_bytes); }
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }

    void clear() { m_size = 0; }

    // Room for count records in the columns; throws std::bad_alloc when there is none.
    void reserve(size_t count, const RecordColumns& columns)
    {
        if (count > m_capacity) Reallocate(count, columns);
    }

    void push_back(const CBinocPoint& point, const RecordColumns& columns)
    {
        if (m_size == m_capacity) Reallocate(m_capacity > 0 ? m_capacity * 2 : 1, columns);
        columns.Put(point, m_bytes, m_capacity, m_size++);
    }

    // Gives back the storage beyond the records.
    void shrink_to_fit(const RecordColumns& columns)
    {
        if (m_size == m_capacity) return;
        if (m_size == 0) {
            std::free(m_bytes);
            m_bytes = nullptr;
            m_capacity = 0;
            return;
        }
        // Each column's new place is at or below its old one, so moving them in order
        // overwrites nothing still to be moved.
        for (size_t c = 1; c < columns.Count(); ++c) {
            std::memmove(m_bytes + columns.Start(c, m_size), m_bytes + columns.Start(c, m_capacity),
                         m_size * columns.Width(c));
        }
        m_capacity = m_size;
        // Shrinking keeps the bytes where they are; should it fail, the block keeps its room.
        void* shrunk = std::realloc(m_bytes, m_size * columns.RecordBytes());
        if (shrunk != nullptr) m_bytes = static_cast<unsigned char*>(shrunk);
    }

    // The values of column from row 0 on, each Width(column) bytes.
    const unsigned char* Column(size_t column, const RecordColumns& columns) const
    {
        return m_bytes + columns.Start(column, m_capacity);
    }

private:
    void Reallocate(size_t count, const RecordColumns& columns)
    {
        const size_t recordBytes = columns.RecordBytes();
        if (recordBytes == 0 || count > static_cast<size_t>(-1) / recordBytes) throw std::bad_alloc();
        unsigned char* grown = static_cast<unsigned char*>(std::malloc(count * recordBytes));
        if (grown == nullptr) throw std::bad_alloc();
        for (size_t c = 0; c < columns.Count() && m_size > 0; ++c) {
            std::memcpy(grown + columns.Start(c, count), m_bytes + columns.Start(c, m_capacity),
                        m_size * columns.Width(c));
        }
        std::free(m_bytes);
        m_bytes = grown;
        m_capacity = count;
    }

    unsigned char* m_bytes = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
