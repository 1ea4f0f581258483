#include "offset_index.h"

#include <windows.h>

#include <new>

namespace {

// Commits are made in whole steps of the allocation granularity.
constexpr size_t kCommitGranularity = 64 * 1024;
// The size of a large page: the steps of room that the index is expected to fill.
constexpr size_t kLargeStep = 2 * 1024 * 1024;

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

}  // namespace

OffsetIndex::~OffsetIndex() { Release(); }

void OffsetIndex::Release()
{
    if (m_offsets != nullptr) VirtualFree(m_offsets, 0, MEM_RELEASE);
    m_offsets = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_most = 0;
}

void OffsetIndex::Reserve(size_t most)
{
    Release();
    if (most == 0) most = 1;
    if (most > SIZE_MAX / sizeof(int32_t) - kCommitGranularity) throw std::bad_alloc();
    void* region = VirtualAlloc(nullptr, RoundUp(most * sizeof(int32_t), kCommitGranularity), MEM_RESERVE,
                                PAGE_NOACCESS);
    if (region == nullptr) throw std::bad_alloc();
    m_offsets = static_cast<int32_t*>(region);
    m_most = most;
}

void OffsetIndex::CommitBytes(size_t from, size_t to)
{
    if (to <= from) return;
    if (VirtualAlloc(reinterpret_cast<char*>(m_offsets) + from, to - from, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        throw std::bad_alloc();
    }
}

void OffsetIndex::Expect(size_t count)
{
    if (count > m_most) count = m_most;
    if (count <= m_capacity) return;
    const size_t regionBytes = RoundUp(m_most * sizeof(int32_t), kCommitGranularity);
    const size_t committed = m_capacity * sizeof(int32_t);
    size_t wanted = RoundUp(count * sizeof(int32_t), kCommitGranularity);
    if (wanted > regionBytes) wanted = regionBytes;
    // The whole large steps below the expected end come first, in one commit; the part of
    // a step that the index may leave mostly unwritten is committed only once no whole step
    // is expected any more, in small pages.
    const auto base = reinterpret_cast<uintptr_t>(m_offsets);
    const uintptr_t end = base + count * sizeof(int32_t);
    const uintptr_t stepsEnd = end - end % kLargeStep;
    if (stepsEnd > base && stepsEnd - base > committed) wanted = static_cast<size_t>(stepsEnd - base);
    CommitBytes(committed, wanted);
    m_capacity = wanted / sizeof(int32_t);
    if (m_capacity > m_most) m_capacity = m_most;
}

void OffsetIndex::Grow()
{
    // Without an expectation the index grows by an eighth, at least by one commit step.
    size_t more = m_size / 8;
    if (more < kCommitGranularity / sizeof(int32_t)) more = kCommitGranularity / sizeof(int32_t);
    if (m_size >= m_most) throw std::bad_alloc();
    Expect(m_size + more);
}

void OffsetIndex::Finish()
{
    if (m_offsets == nullptr) return;
    const size_t kept = RoundUp(m_size * sizeof(int32_t), kCommitGranularity);
    const size_t committed = RoundUp(m_capacity * sizeof(int32_t), kCommitGranularity);
    if (committed > kept) VirtualFree(reinterpret_cast<char*>(m_offsets) + kept, committed - kept, MEM_DECOMMIT);
    if (kept < committed) m_capacity = kept / sizeof(int32_t);
}
