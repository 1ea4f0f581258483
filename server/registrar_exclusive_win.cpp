// The exclusive run of a registry script on Windows. On Linux the registrar shares the
// platform's registry store with other processes and locks it for the length of a script;
// on Windows the store is the system registry, and a named mutex of the session keeps two
// registrations of this server from interleaving their deletions and creations.
#include <windows.h>

namespace kivreg {

namespace {

HANDLE g_mutex = nullptr;
thread_local int t_depth = 0;

}  // namespace

LONG BeginExclusive()
{
    if (t_depth > 0) {
        ++t_depth;
        return ERROR_SUCCESS;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\KIVFileLib2.Registrar");
    if (mutex == nullptr) return static_cast<LONG>(GetLastError());
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex still gives ownership: its owner died part-way through a script.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        const DWORD error = GetLastError();
        CloseHandle(mutex);
        return static_cast<LONG>(error != ERROR_SUCCESS ? error : ERROR_CANTWRITE);
    }
    g_mutex = mutex;
    t_depth = 1;
    return ERROR_SUCCESS;
}

void EndExclusive()
{
    if (t_depth == 0) return;
    if (--t_depth > 0) return;
    HANDLE mutex = g_mutex;
    g_mutex = nullptr;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

}  // namespace kivreg
