// What the timed benchmark programs measure besides time: the process's memory. Allocations
// are counted apart (bench_allocations.h), by a program that links the counting heap hooks, so
// that no timed run pays for the count.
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
// Whether the test support's heap hooks are linked into this program: a timed run refuses
// to run with them.
bool TestHeapHooksLinked();
// Seconds of a steady clock.
double Seconds();
