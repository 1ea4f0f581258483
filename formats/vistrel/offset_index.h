// The index of the open: one 32-bit offset per data line, in file order, in a region of
// address space reserved once for the most lines a file of its length can hold. Pages are
// committed as the index fills, so it never moves and is never copied; the index keeps
// exactly the pages its offsets take once it is finished.
#pragma once
#include <cstddef>
#include <cstdint>

class OffsetIndex {
public:
    OffsetIndex() = default;
    ~OffsetIndex();
    OffsetIndex(const OffsetIndex&) = delete;
    OffsetIndex& operator=(const OffsetIndex&) = delete;

    // Empties the index and makes room for up to most offsets, as address space only.
    // Throws std::bad_alloc when the room cannot be had.
    void Reserve(size_t most);
    // Gives all the memory back; the index is empty and has no room.
    void Release();

    // Commits room toward count offsets (at most the reserved room): the whole steps of
    // 2 MiB below it, which the system may back with large pages, or when no further whole
    // step lies below it, room for all count in small pages. So a step is committed whole
    // only where the index is expected to fill it. The capacity grows whenever count is
    // more than it. Throws std::bad_alloc when the pages cannot be committed.
    void Expect(size_t count);
    // Appends one offset. Throws std::bad_alloc when the reserved room is full.
    void Append(int32_t offset)
    {
        if (m_size == m_capacity) Grow();
        m_offsets[m_size++] = offset;
    }
    // Decommits the pages past the last offset, so the finished index keeps no more memory
    // than its offsets take. Later appends commit again.
    void Finish();

    // For appending many offsets at once: write them from End() up to Limit() (the room
    // committed), then SetEnd() past the last one written.
    int32_t* End() { return m_offsets + m_size; }
    int32_t* Limit() { return m_offsets + m_capacity; }
    void SetEnd(int32_t* end) { m_size = static_cast<size_t>(end - m_offsets); }

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Offsets that fit without committing more.
    size_t Capacity() const { return m_capacity; }
    // The reserved room, in offsets.
    size_t Most() const { return m_most; }
    int32_t operator[](size_t i) const { return m_offsets[i]; }

private:
    void Grow();
    // Commits the bytes [from, to) of the region; both on the allocation granularity or to
    // the region's end.
    void CommitBytes(size_t from, size_t to);

    int32_t* m_offsets = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    // Room of the region, in offsets.
    size_t m_most = 0;
};
