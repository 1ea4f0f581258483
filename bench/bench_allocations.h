// Allocations counted for the benchmark programs that count them (never the timed ones): the
// program links the test support's heap hooks, which count every operator new.
#pragma once
#include <cstdint>

// Allocations made since the process started, of the platform layer (texts, arrays, task
// memory) and of the C++ heap.
uint64_t AllocationCount();
