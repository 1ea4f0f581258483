/*
 * Reads the process's memory figures from procfs and the C library's allocator, and time from a
 * steady clock. A peak belongs to one task only if ResetPeakResident succeeds before the task
 * starts; callers then subtract a resident size read beforehand.
 */
#include "bench_measure.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>


namespace {

int64_t StatusField(const char* key)
{
    std::FILE* in = std::fopen("/proc/self/status", "r");
    if (in == nullptr) return 0;
    char line[256];
    int64_t kib = 0;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, in) != nullptr) {
        // The colon test keeps a key from matching a longer name that begins with it.
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            std::sscanf(line + keyLength + 1, "%lld", reinterpret_cast<long long*>(&kib));
            break;
        }
    }
    std::fclose(in);
    // The kernel reports kibibytes: 1234 becomes 1263616 bytes. A key not found gives 0.
    return kib * 1024;
}

}  // namespace

int64_t ResidentBytes() { return StatusField("VmRSS"); }
int64_t PeakResidentBytes() { return StatusField("VmHWM"); }

bool ResetPeakResident()
{
    std::FILE* out = std::fopen("/proc/self/clear_refs", "w");
    if (out == nullptr) return false;
    const bool ok = std::fputs("5", out) >= 0;
    // The write is buffered, so a refusal by the kernel may show only at fclose, which runs even
    // when fputs failed.
    return std::fclose(out) == 0 && ok;
}

int64_t HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Blocks that malloc maps separately are missing from uordblks, so hblkhd adds them.
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Declared weak, so that the address is null unless the hooks' object is in the program.
__attribute__((weak)) uint64_t HeapAllocationCount();

bool TestHeapHooksLinked() { return &HeapAllocationCount != nullptr; }
