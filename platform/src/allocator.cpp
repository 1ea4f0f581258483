/*
 * Wraps malloc, realloc and free with two process-wide counters and a switch that makes a chosen
 * later allocation fail. Allocate and Reallocate count the request and consult the countdown
 * before they touch the heap, so refused requests are counted too. Blocks must go back through
 * Free, or the live count no longer balances.
 */
#include <atomic>
#include <cstdlib>

#include "kiv_platform_ext.h"
#include "platform_alloc.h"

namespace {

std::atomic<ULONG64> g_allocationCount{0};
std::atomic<LONG64> g_liveAllocations{0};
// Counts down to the allocation that must fail; 0 means none.
std::atomic<ULONG> g_failCountdown{0};

// Takes one step of the countdown per request and fails the step from 1 to 0: after
// KivPlatformFailAllocation(3), two requests pass and the third fails. The compare-exchange stops
// two threads from using the same step; a lost race reloads current.
bool ShouldFail()
{
    ULONG current = g_failCountdown.load();
    while (current != 0) {
        if (g_failCountdown.compare_exchange_weak(current, current - 1)) return current == 1;
    }
    return false;
}

}  // namespace

namespace kivplatform {

void* Allocate(size_t size)
{
    g_allocationCount.fetch_add(1);
    if (ShouldFail()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) g_liveAllocations.fetch_add(1);
    return block;
}

void Free(void* block)
{
    if (block == nullptr) return;
    g_liveAllocations.fetch_sub(1);
    std::free(block);
}

void* Reallocate(void* block, size_t size)
{
    if (block == nullptr) return Allocate(size);
    g_allocationCount.fetch_add(1);
    if (ShouldFail()) return nullptr;
    // The live count stays as it is, because one block replaces another. On failure the old block
    // remains valid and still belongs to the caller.
    return std::realloc(block, size == 0 ? 1 : size);
}

}  // namespace kivplatform

EXTERN_C void KivPlatformFailAllocation(ULONG n)
{
    g_failCountdown.store(n);
}

EXTERN_C ULONG64 KivPlatformAllocationCount(void)
{
    return g_allocationCount.load();
}

EXTERN_C LONG64 KivPlatformLiveAllocations(void)
{
    return g_liveAllocations.load();
}
