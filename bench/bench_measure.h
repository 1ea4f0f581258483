// What the benchmark programs measure besides time: the process's memory and its
// allocations, of the platform layer and of the C++ heap.
#pragma once
#include <cstdint>

// Resident set size now, and its peak since the last ResetPeakResident, in bytes (0 when
// the system does not tell).
int64_t ResidentBytes();
int64_t PeakResidentBytes();
// Starts a new peak; false when the system cannot, and the peak is then the process's.
bool ResetPeakResident();
// Bytes of heap in use.
int64_t HeapBytesInUse();
// Allocations made since the process started, of the platform layer (texts, arrays, task
// memory) and of the C++ heap (operator new, counted by the test support's heap hooks).
uint64_t AllocationCount();
// Seconds of a steady clock.
double Seconds();
