// The layer's allocator counts every allocation and every live block. A record read makes and
// frees several blocks, so the counting must cost next to nothing: each thread counts in
// counters of its own, which only that thread writes (a plain add, no locked instruction),
// and a reading sums the counters of every thread under a lock. The counters of a thread that
// ends are folded into the totals; a block may be freed on another thread than made it, so a
// thread's live count alone can go below zero, never the sum.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kiv_platform_ext.h"
#include "platform_alloc.h"

namespace {

struct ThreadCounts {
    std::atomic<ULONG64> allocations{0};
    std::atomic<LONG64> live{0};
    ThreadCounts* next = nullptr;
};

struct Tally {
    std::mutex lock;
    ThreadCounts* threads = nullptr;  // the counters of the threads still running
    ULONG64 endedAllocations = 0;     // of the threads that have ended
    LONG64 endedLive = 0;
    // For the last allocations of a thread whose counters are already folded, while it ends.
    std::atomic<ULONG64> lateAllocations{0};
    std::atomic<LONG64> lateLive{0};
};

// Never destroyed: threads may still allocate while the process's statics go.
Tally& TheTally()
{
    static Tally* tally = new Tally;
    return *tally;
}

// The running thread's counters, from its first allocation until it ends.
class ThreadRegistration {
public:
    ThreadRegistration();
    ~ThreadRegistration();
    ThreadRegistration(const ThreadRegistration&) = delete;
    ThreadRegistration& operator=(const ThreadRegistration&) = delete;

private:
    ThreadCounts m_counts;
};

// Plain thread-local pointers, so the common path has no guard of a thread-local object.
thread_local ThreadCounts* t_counts = nullptr;
thread_local bool t_ended = false;

ThreadRegistration::ThreadRegistration()
{
    Tally& tally = TheTally();
    std::lock_guard<std::mutex> hold(tally.lock);
    m_counts.next = tally.threads;
    tally.threads = &m_counts;
    t_counts = &m_counts;
}

ThreadRegistration::~ThreadRegistration()
{
    Tally& tally = TheTally();
    std::lock_guard<std::mutex> hold(tally.lock);
    for (ThreadCounts** link = &tally.threads; *link != nullptr; link = &(*link)->next) {
        if (*link == &m_counts) {
            *link = m_counts.next;
            break;
        }
    }
    tally.endedAllocations += m_counts.allocations.load(std::memory_order_relaxed);
    tally.endedLive += m_counts.live.load(std::memory_order_relaxed);
    t_counts = nullptr;
    t_ended = true;
}

ThreadCounts* OwnCounts()
{
    if (t_counts != nullptr) return t_counts;
    if (t_ended) return nullptr;
    static thread_local ThreadRegistration registration;
    return t_counts;
}

// Counts for the running thread, in its own counters while it has them (one look-up of them
// per call into the allocator), else in the shared late ones.
class Counting {
public:
    Counting() : m_own(OwnCounts()) {}

    void Allocation()
    {
        if (m_own != nullptr) {
            m_own->allocations.store(m_own->allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        } else {
            TheTally().lateAllocations.fetch_add(1);
        }
    }

    void Live(LONG64 change)
    {
        if (m_own != nullptr) {
            m_own->live.store(m_own->live.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
        } else {
            TheTally().lateLive.fetch_add(change);
        }
    }

private:
    ThreadCounts* m_own;
};

// Counts down to the allocation that must fail; 0 means none.
std::atomic<ULONG> g_failCountdown{0};

bool ShouldFail()
{
    // Mostly none is armed: a plain load, and the exchange only when one is.
    ULONG current = g_failCountdown.load(std::memory_order_relaxed);
    while (current != 0) {
        if (g_failCountdown.compare_exchange_weak(current, current - 1)) return current == 1;
    }
    return false;
}

}  // namespace

namespace kivplatform {

void* Allocate(size_t size)
{
    Counting counting;
    counting.Allocation();
    if (ShouldFail()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) counting.Live(1);
    return block;
}

void Free(void* block)
{
    if (block == nullptr) return;
    Counting().Live(-1);
    std::free(block);
}

void* Reallocate(void* block, size_t size)
{
    if (block == nullptr) return Allocate(size);
    Counting().Allocation();
    if (ShouldFail()) return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

}  // namespace kivplatform

EXTERN_C void KivPlatformFailAllocation(ULONG n)
{
    g_failCountdown.store(n);
}

namespace {

// One count summed over the threads that have ended, the late allocations and every running
// thread's own counter, under the lock that keeps the list of threads.
template <typename Count>
Count Summed(Count Tally::*ended, std::atomic<Count> Tally::*late, std::atomic<Count> ThreadCounts::*own)
{
    Tally& tally = TheTally();
    std::lock_guard<std::mutex> hold(tally.lock);
    Count total = tally.*ended + (tally.*late).load();
    for (const ThreadCounts* counts = tally.threads; counts != nullptr; counts = counts->next) {
        total += (counts->*own).load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace

EXTERN_C ULONG64 KivPlatformAllocationCount(void)
{
    return Summed(&Tally::endedAllocations, &Tally::lateAllocations, &ThreadCounts::allocations);
}

EXTERN_C LONG64 KivPlatformLiveAllocations(void)
{
    return Summed(&Tally::endedLive, &Tally::lateLive, &ThreadCounts::live);
}
