// Virtual memory on Linux: a region is an anonymous mapping without access; committing makes
// pages readable (and writable), decommitting gives their memory back and takes the access
// away. The regions are kept in a table, so a range is only ever changed inside a region
// that VirtualAlloc made.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "memoryapi.h"
#include "winbase.h"

namespace {

// Regions start on the Windows allocation granularity.
constexpr uintptr_t kGranularity = 64 * 1024;
// Regions of this size or more start on it, so that a system that backs memory with large
// pages of its own accord can do so for their committed ranges. No range is marked for large
// pages: a fault of one clears 2 MiB at once, and on a virtual machine whose host has taken
// back the guest's free memory that clearing costs several times what small pages do.
constexpr uintptr_t kLargeStep = 2 * 1024 * 1024;

struct Regions {
    std::mutex lock;
    // Base of each region -> its length in bytes (whole pages).
    std::map<uintptr_t, uintptr_t> lengths;
};

Regions& TheRegions()
{
    static Regions* regions = new Regions;  // outlives every static destructor
    return *regions;
}

uintptr_t PageSize()
{
    static const uintptr_t size = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<uintptr_t>(value) : static_cast<uintptr_t>(4096);
    }();
    return size;
}

uintptr_t RoundDown(uintptr_t value, uintptr_t step) { return value - value % step; }

// False when value + step - 1 would overflow.
bool RoundUp(uintptr_t value, uintptr_t step, uintptr_t* out)
{
    if (value > UINTPTR_MAX - (step - 1)) return false;
    *out = RoundDown(value + step - 1, step);
    return true;
}

bool ProtectionOf(DWORD flProtect, int* out)
{
    switch (flProtect) {
    case PAGE_NOACCESS: *out = PROT_NONE; return true;
    case PAGE_READONLY: *out = PROT_READ; return true;
    case PAGE_READWRITE: *out = PROT_READ | PROT_WRITE; return true;
    default: return false;
    }
}

// The region that holds all of [begin, end), or lengths.end(). Called under the lock.
std::map<uintptr_t, uintptr_t>::iterator RegionHolding(Regions& regions, uintptr_t begin, uintptr_t end)
{
    auto it = regions.lengths.upper_bound(begin);
    if (it == regions.lengths.begin()) return regions.lengths.end();
    --it;
    if (end > it->first + it->second || end < begin) return regions.lengths.end();
    return it;
}

// Commits [begin, end), whole pages of one region.
bool CommitPages(uintptr_t begin, uintptr_t end, int protection)
{
    return mprotect(reinterpret_cast<void*>(begin), end - begin, protection) == 0;
}

LPVOID Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

LPVOID Reserve(SIZE_T dwSize, int protection)
{
    uintptr_t length = 0;
    if (!RoundUp(static_cast<uintptr_t>(dwSize), PageSize(), &length)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const uintptr_t alignment = length >= kLargeStep ? kLargeStep : kGranularity;
    if (length > UINTPTR_MAX - alignment) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Maps more than asked and cuts the ends off, so that the region starts aligned.
    const uintptr_t mapped = length + alignment;
    void* address = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (address == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const auto start = reinterpret_cast<uintptr_t>(address);
    uintptr_t base = 0;
    RoundUp(start, alignment, &base);
    if (base > start) munmap(address, base - start);
    if (start + mapped > base + length) munmap(reinterpret_cast<void*>(base + length), start + mapped - (base + length));

    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> guard(regions.lock);
    if (protection != PROT_NONE && !CommitPages(base, base + length, protection)) {
        munmap(reinterpret_cast<void*>(base), length);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    regions.lengths[base] = length;
    return reinterpret_cast<LPVOID>(base);
}

}  // namespace

EXTERN_C LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    int protection = PROT_NONE;
    if (dwSize == 0 || !ProtectionOf(flProtect, &protection)) return Fail(ERROR_INVALID_PARAMETER);
    if (flAllocationType == 0 || (flAllocationType & ~static_cast<DWORD>(MEM_COMMIT | MEM_RESERVE)) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const bool commit = (flAllocationType & MEM_COMMIT) != 0;
    // Commit alone without an address reserves as well.
    if (lpAddress == nullptr) return Reserve(dwSize, commit ? protection : PROT_NONE);
    // Reserving at a chosen address is not supported.
    if ((flAllocationType & MEM_RESERVE) != 0) return Fail(ERROR_INVALID_PARAMETER);

    const auto address = reinterpret_cast<uintptr_t>(lpAddress);
    const uintptr_t begin = RoundDown(address, PageSize());
    uintptr_t end = 0;
    if (dwSize > UINTPTR_MAX - address || !RoundUp(address + dwSize, PageSize(), &end)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> guard(regions.lock);
    if (RegionHolding(regions, begin, end) == regions.lengths.end()) return Fail(ERROR_INVALID_PARAMETER);
    if (!CommitPages(begin, end, protection)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    return reinterpret_cast<LPVOID>(begin);
}

EXTERN_C BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    const auto address = reinterpret_cast<uintptr_t>(lpAddress);
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> guard(regions.lock);
    if (dwFreeType == MEM_RELEASE) {
        const auto it = regions.lengths.find(address);
        if (dwSize != 0 || it == regions.lengths.end()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        munmap(lpAddress, it->second);
        regions.lengths.erase(it);
        return TRUE;
    }
    if (dwFreeType != MEM_DECOMMIT || lpAddress == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    uintptr_t begin = RoundDown(address, PageSize());
    uintptr_t end = 0;
    if (dwSize == 0) {
        // The whole region, from its base.
        const auto it = regions.lengths.find(address);
        if (it == regions.lengths.end()) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        end = begin + it->second;
    } else if (dwSize > UINTPTR_MAX - address || !RoundUp(address + dwSize, PageSize(), &end)) {
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    }
    if (RegionHolding(regions, begin, end) == regions.lengths.end()) {
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    }
    // The memory goes back at once; pages committed again later read as zero.
    void* const pages = reinterpret_cast<void*>(begin);
    if (madvise(pages, end - begin, MADV_DONTNEED) != 0 || mprotect(pages, end - begin, PROT_NONE) != 0) {
        return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    }
    return TRUE;
}
