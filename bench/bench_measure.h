// What the benchmark programs measure besides time: the process's memory and the platform
// layer's allocations.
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
// Seconds of a steady clock.
double Seconds();
