/*
 * Sums two running counters, so callers take differences between two calls.
 */
#include "bench_allocations.h"

#include <kiv_platform_ext.h>

#include "heap_hooks.h"

uint64_t AllocationCount() { return KivPlatformAllocationCount() + HeapAllocationCount(); }
