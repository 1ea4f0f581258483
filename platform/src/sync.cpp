// The thread's error code, interlocked counters and critical sections.
#include <mutex>
#include <new>

#include "winbase.h"

namespace {
// Keeps one error code for each thread, so a failure in one thread does not disturb another's
// GetLastError. The interlocked calls map to sequentially consistent atomic operations, and
// critical sections wrap a heap-allocated recursive mutex that lives from initialisation to
// DeleteCriticalSection.
thread_local DWORD t_lastError = 0;
}

EXTERN_C DWORD GetLastError(void)
{
    return t_lastError;
}

EXTERN_C void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

EXTERN_C LONG InterlockedIncrement(LONG volatile* Addend)
{
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

EXTERN_C LONG InterlockedDecrement(LONG volatile* Addend)
{
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

EXTERN_C LONG InterlockedExchange(LONG volatile* Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

EXTERN_C LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    // On a mismatch the builtin writes the current value into Comparand; on a match Comparand
    // already equals the old value. Either way the previous value is returned: with 5 stored and 7
    // compared, 5 comes back and nothing is exchanged.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}

// A critical section may be entered again by the thread that holds it.
EXTERN_C void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    *lpCriticalSection = CRITICAL_SECTION{};
    // Initialising again without DeleteCriticalSection would lose the earlier mutex.
    lpCriticalSection->PlatformMutex = new std::recursive_mutex();
}

EXTERN_C BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD)
{
    InitializeCriticalSection(lpCriticalSection);
    return TRUE;
}

EXTERN_C void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->PlatformMutex)->lock();
}

EXTERN_C void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->PlatformMutex)->unlock();
}

EXTERN_C void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->PlatformMutex);
    lpCriticalSection->PlatformMutex = nullptr;
}
