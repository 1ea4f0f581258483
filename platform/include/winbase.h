// Threads' error code, interlocked counters, critical sections and file access.
#pragma once
#include "basetsd_kiv.h"
#include "winerror.h"

// The code is kept per thread. Read it directly after the call that failed, since a later call on
// the same thread may replace it.
EXTERN_C DWORD GetLastError(void);
EXTERN_C void SetLastError(DWORD dwErrCode);

// Increment and decrement return the new value, while the two exchange functions return the value
// held before.
EXTERN_C LONG InterlockedIncrement(LONG volatile* Addend);
EXTERN_C LONG InterlockedDecrement(LONG volatile* Addend);
EXTERN_C LONG InterlockedExchange(LONG volatile* Target, LONG Value);
// Stores Exchange only if the target equals Comparand. The swap took place exactly when the
// returned value equals Comparand.
EXTERN_C LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);

// Room for the platform's own mutex; the fields are not used by callers.
typedef struct _RTL_CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
    void* PlatformMutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// Initialize a section before the first Enter and delete it only when no thread holds it. The
// owning thread may enter again, and must then leave as many times as it entered.
EXTERN_C void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
EXTERN_C void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

// QuadPart overlays both halves with the low one first, as little-endian memory has it:
// 0x100000002 reads as HighPart 1 and LowPart 2.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// A narrow name is taken in the ANSI code page, as on Windows.
EXTERN_C HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                            DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
EXTERN_C HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                            DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// At the end of a file the read succeeds with zero bytes read, so a loop must test the count as
// well as the result.
EXTERN_C BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped);
// The distance is signed and counts from the place dwMoveMethod names: -4 with FILE_END lands four
// bytes before the end.
EXTERN_C BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                               DWORD dwMoveMethod);
EXTERN_C BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// FILE_TYPE_DISK for every handle that CreateFile gives: it opens regular files only.
EXTERN_C DWORD GetFileType(HANDLE hFile);
EXTERN_C BOOL CloseHandle(HANDLE hObject);
