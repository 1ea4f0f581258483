/*
 * Keeps one atomic count; fetch_add and fetch_sub return the old value, hence the adjustment by
 * one.
 */
#include "module_lock.h"

#include <atomic>

namespace {
std::atomic<LONG> g_moduleLockCount{0};
}

LONG LockModule()
{
    return g_moduleLockCount.fetch_add(1) + 1;
}

LONG UnlockModule()
{
    return g_moduleLockCount.fetch_sub(1) - 1;
}

LONG ModuleLockCount()
{
    return g_moduleLockCount.load();
}
