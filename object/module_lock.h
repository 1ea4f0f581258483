// The module's lock count: one lock per live object and per LockServer(TRUE). The module
// may unload when it is zero. Changed atomically, since objects live in any apartment.
#pragma once
#include <windows.h>

LONG LockModule();
LONG UnlockModule();
LONG ModuleLockCount();
