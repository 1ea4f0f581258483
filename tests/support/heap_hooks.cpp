/*
 * Replaces the global operator new and delete with forms over malloc, aligned_alloc and free that
 * keep counts and can fail a chosen call. Each form of new notes its return address and goes
 * through Take, which counts the call, asks ShouldFail and only then allocates; the throwing forms
 * turn a null from it into std::bad_alloc. The delete forms all end in Give. The counters, the
 * countdown and the chooser are shared by the whole process, while the armed flag and the caller's
 * address belong to one thread.
 */
#include "heap_hooks.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_armedCount{0};
// Counts blocks, not bytes: Take adds one only for a block it really got, so an injected failure
// leaves this unchanged.
std::atomic<int64_t> g_live{0};
// Counts down to the armed allocation that must fail; 0 means none.
std::atomic<uint64_t> g_countdown{0};
thread_local bool t_armed = false;
std::atomic<HeapFailureChooser> g_chooser{nullptr};
// Where the running operator new returns to: the code that asked for the block.
thread_local const void* t_caller = nullptr;

bool ShouldFail()
{
    if (!t_armed) return false;
    g_armedCount.fetch_add(1, std::memory_order_relaxed);
    if (const HeapFailureChooser chooser = g_chooser.load()) {
        // Disarmed while the chooser runs: an allocation of its own would otherwise come back here
        // and call the chooser again without end.
        t_armed = false;
        const bool fail = chooser();
        t_armed = true;
        return fail;
    }
    // The thread that moves the countdown from 1 to 0 gets the failure. From 3, two armed calls
    // pass (3 to 2, 2 to 1) and the third fails; the countdown then stays 0 and later calls pass.
    // A lost exchange reloads current, so no step is counted twice.
    uint64_t current = g_countdown.load();
    while (current != 0) {
        if (g_countdown.compare_exchange_weak(current, current - 1)) return current == 1;
    }
    return false;
}

void* Take(std::size_t size, std::size_t alignment)
{
    g_count.fetch_add(1, std::memory_order_relaxed);
    if (ShouldFail()) return nullptr;
    // malloc(0) may return null, which the callers would take for a failed allocation.
    if (size == 0) size = 1;
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else {
        // aligned_alloc wants a size that is a multiple of the alignment.
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        // For example, 40 bytes at alignment 32 become (40 + 31) / 32 * 32 = 64.
        block = std::aligned_alloc(alignment, rounded);
    }
    if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* TakeOrThrow(std::size_t size, std::size_t alignment)
{
    void* block = Take(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// free takes blocks from malloc and aligned_alloc alike, so the delete forms need neither size nor
// alignment. Deleting null is legal and must not lower the live count.
void Give(void* block) noexcept
{
    if (block == nullptr) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

uint64_t HeapAllocationCount()
{
    return g_count.load();
}

int64_t HeapLiveAllocations()
{
    return g_live.load();
}

void HeapFailAllocation(uint64_t n)
{
    g_countdown.store(n);
}

uint64_t HeapArmedAllocationCount()
{
    return g_armedCount.load();
}

void HeapChooseFailures(HeapFailureChooser chooser)
{
    g_chooser.store(chooser);
}

// An allocation made by the chooser itself overwrites this address, so a chooser has to ask before
// it allocates.
const void* HeapAllocationCaller()
{
    return t_caller;
}

void heaphooks::SetArmed(bool armed)
{
    t_armed = armed;
}

void* operator new(std::size_t size)
{
    // Read in the operator itself: inside Take it would give an address in this file, not the code
    // that asked for the block.
    t_caller = __builtin_return_address(0);
    return TakeOrThrow(size, kPlain);
}
void* operator new[](std::size_t size)
{
    t_caller = __builtin_return_address(0);
    return TakeOrThrow(size, kPlain);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    t_caller = __builtin_return_address(0);
    return Take(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    t_caller = __builtin_return_address(0);
    return Take(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    t_caller = __builtin_return_address(0);
    return TakeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    t_caller = __builtin_return_address(0);
    return TakeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    t_caller = __builtin_return_address(0);
    return Take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    t_caller = __builtin_return_address(0);
    return Take(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept
{
    Give(block);
}
void operator delete[](void* block) noexcept
{
    Give(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Give(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Give(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Give(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Give(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    Give(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    Give(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    Give(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    Give(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Give(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Give(block);
}
