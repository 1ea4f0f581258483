/*
 * Wraps a system file handle for seeking and reading; m_handle is INVALID_HANDLE_VALUE whenever
 * nothing is open. Open drops the previous file first, and the other calls check the handle and
 * tell a failure by their result, so they may be called without an open file.
 */
#include "data_file.h"

#include <limits>

bool DataFile::Open(const OLECHAR* name)
{
    Close();
    m_notRegular = false;
    if (name == nullptr || *name == 0) return false;
    m_handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpen()) {
        // The platform layer refuses a FIFO, socket or device in CreateFile itself.
        m_notRegular = ::GetLastError() == ERROR_BAD_FILE_TYPE;
        return false;
    }
    // Windows opens a pipe or a console ("CON") too, whose reads wait for a writer.
    if (GetFileType(m_handle) != FILE_TYPE_DISK) {
        Close();
        m_notRegular = true;
        // Set after Close, since CloseHandle may change the last error itself.
        SetLastError(ERROR_BAD_FILE_TYPE);
        return false;
    }
    return true;
}

void DataFile::Close()
{
    if (IsOpen()) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

int64_t DataFile::Length() const
{
    LARGE_INTEGER size;
    if (!IsOpen() || !GetFileSizeEx(m_handle, &size)) return -1;
    return size.QuadPart;
}

bool DataFile::Seek(int64_t offset)
{
    if (!IsOpen() || offset < 0) return false;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    // An offset past the end is accepted; the next Read then returns 0.
    return SetFilePointerEx(m_handle, distance, nullptr, FILE_BEGIN) != FALSE;
}

int64_t DataFile::Position() const
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    // A move by zero leaves the pointer where it is and yields its offset.
    if (!IsOpen() || !SetFilePointerEx(m_handle, zero, &position, FILE_CURRENT)) return -1;
    return position.QuadPart;
}

size_t DataFile::Read(void* buffer, size_t count)
{
    if (!IsOpen()) return 0;
    size_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < count) {
        const size_t chunk = count - total;
        // ReadFile counts in 32 bits, so a large read goes in pieces: 0x90000000 bytes take
        // requests of 0x40000000, 0x40000000 and 0x10000000.
        const DWORD request = chunk > 0x40000000u ? 0x40000000u : static_cast<DWORD>(chunk);
        DWORD got = 0;
        // A short read does not end the loop, only an error or a read of nothing does; the bytes
        // read before it still count.
        if (!ReadFile(m_handle, out + total, request, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}
