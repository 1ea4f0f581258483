// The element storage of a numeric column. A column of a large file is written once from
// start to end, so its cost is mostly the first write of every page: a large buffer comes
// straight from virtual memory and goes back to the system whole when its array goes; a
// small one comes from the heap.
#pragma once
#include <cstddef>
#include <memory>

namespace kivpy {

class ColumnStorage {
public:
    // Room for bytes bytes, not cleared; throws std::bad_alloc.
    static std::unique_ptr<ColumnStorage> Allocate(size_t bytes);
    ~ColumnStorage();
    ColumnStorage(const ColumnStorage&) = delete;
    ColumnStorage& operator=(const ColumnStorage&) = delete;

    unsigned char* Data() { return m_data; }
    const unsigned char* Data() const { return m_data; }

private:
    ColumnStorage(unsigned char* data, bool fromVirtualMemory) : m_data(data), m_fromVirtualMemory(fromVirtualMemory)
    {
    }

    unsigned char* m_data;
    bool m_fromVirtualMemory;
};

}  // namespace kivpy
