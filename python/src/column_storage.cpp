/*
 * Column bytes come from one of two allocators, and the flag kept beside the pointer makes the
 * destructor free them the same way.
 */
#include "column_storage.h"

#include <windows.h>
#include <memoryapi.h>

#include <new>

namespace kivpy {

namespace {

// Below this a buffer is not worth a mapping of its own.
constexpr size_t kVirtualMemoryFrom = 1024 * 1024;

}  // namespace

std::unique_ptr<ColumnStorage> ColumnStorage::Allocate(size_t bytes)
{
    if (bytes >= kVirtualMemoryFrom) {
        void* data = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (data == nullptr) throw std::bad_alloc();
        return std::unique_ptr<ColumnStorage>(new ColumnStorage(static_cast<unsigned char*>(data), true));
    }
    std::unique_ptr<unsigned char[]> data(new unsigned char[bytes > 0 ? bytes : 1]);
    // data still owns the bytes while this new can throw; release comes only once storage has
    // them.
    std::unique_ptr<ColumnStorage> storage(new ColumnStorage(data.get(), false));
    data.release();
    return storage;
}

ColumnStorage::~ColumnStorage()
{
    if (m_fromVirtualMemory) {
        // MEM_RELEASE frees the whole reservation and requires a size of 0.
        VirtualFree(m_data, 0, MEM_RELEASE);
    } else {
        delete[] m_data;
    }
}

}  // namespace kivpy
