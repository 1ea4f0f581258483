// File access through handles. A wide name reaches the operating system as its UTF-8, with
// U+DC80 to U+DCFF as the bytes 0x80 to 0xFF they stand for (the file-name mode of the text
// converter), so that "Иванов.eyd" opens, and so does a name whose bytes are not UTF-8 as
// Python passes it. A narrow name is in the ANSI code page and is widened first, so a name
// such as "Müller.eyd" opens.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "utf_conversion.h"
#include "winbase.h"
#include "winnls.h"

namespace {

struct FileHandle {
    int fd;
};

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

HANDLE OpenUtf8(const std::string& path, DWORD access, DWORD disposition)
{
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    case OPEN_EXISTING: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // Opened without blocking: the open of a FIFO waits for a writer, and that of a device may
    // wait for the device. Only a regular file stays open, and then blocks as usual.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    DWORD refusal = ERROR_SUCCESS;
    if (fstat(fd, &info) != 0) refusal = ErrorFromErrno(errno);
    // A folder is not a file, as on Windows.
    else if (S_ISDIR(info.st_mode)) refusal = ERROR_ACCESS_DENIED;
    // Nor is a FIFO, a socket or a device.
    else if (!S_ISREG(info.st_mode)) refusal = ERROR_BAD_FILE_TYPE;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = ErrorFromErrno(errno);
    if (refusal != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(refusal);
        return INVALID_HANDLE_VALUE;
    }
    auto* handle = new (std::nothrow) FileHandle{fd};
    if (handle == nullptr) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

FileHandle* AsFile(HANDLE handle)
{
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr : static_cast<FileHandle*>(handle);
}

}  // namespace

EXTERN_C HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                            DWORD dwCreationDisposition, DWORD, HANDLE)
{
    if (lpFileName == nullptr || *lpFileName == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A surrogate that stands for no byte names no file here.
    const std::optional<std::string> path = kivutf::FileNameToUtf8(lpFileName);
    if (!path) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return OpenUtf8(*path, dwDesiredAccess, dwCreationDisposition);
}

EXTERN_C HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                            DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    if (lpFileName == nullptr || *lpFileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, lpFileName, -1, nullptr, 0);
    if (size <= 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<WCHAR> wide(static_cast<size_t>(size));
    MultiByteToWideChar(CP_ACP, 0, lpFileName, -1, wide.data(), size);
    return CreateFileW(wide.data(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

EXTERN_C BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED)
{
    FileHandle* file = AsFile(hFile);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ssize_t got;
    do {
        got = ::read(file->fd, lpBuffer, nNumberOfBytesToRead);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(got);
    return TRUE;
}

EXTERN_C BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                               DWORD dwMoveMethod)
{
    FileHandle* file = AsFile(hFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
    if (position < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

EXTERN_C BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    FileHandle* file = AsFile(hFile);
    struct stat info;
    if (file == nullptr || lpFileSize == nullptr || fstat(file->fd, &info) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    lpFileSize->QuadPart = info.st_size;
    return TRUE;
}

EXTERN_C DWORD GetFileType(HANDLE hFile)
{
    // Every handle that CreateFile gives is a regular file.
    if (AsFile(hFile) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    return FILE_TYPE_DISK;
}

EXTERN_C BOOL CloseHandle(HANDLE hObject)
{
    FileHandle* file = AsFile(hObject);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::close(file->fd);
    delete file;
    return TRUE;
}
