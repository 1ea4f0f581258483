// A data file opened for reading, shared with other readers and writers. The name is the
// UTF-16 name as a client passed it, which the system opens as it is (the platform layer
// turns it into UTF-8, with U+DC80 to U+DCFF as the bytes 0x80 to 0xFF that are not UTF-8).
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

class DataFile {
public:
    DataFile() = default;
    ~DataFile() { Close(); }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // Opens a regular file only: a folder, FIFO, socket or device is refused before anything
    // can wait on it.
    bool Open(const OLECHAR* name);
    void Close();
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Whether the last Open failed because the name is something other than a regular file
    // (a folder is reported as a file that cannot be opened, as the system reports it).
    bool RefusedAsNotRegular() const { return m_notRegular; }

    // Length in bytes, or -1 if it cannot be told.
    int64_t Length() const;
    bool Seek(int64_t offset);
    int64_t Position() const;
    // Reads up to count bytes; returns how many were read (0 at the end or on an error).
    size_t Read(void* buffer, size_t count);
    // Reads exactly count bytes, or fails.
    bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_notRegular = false;
};
