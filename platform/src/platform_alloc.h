// The layer's one allocator: every BSTR, array and task-memory block comes from here, so
// that allocation failures can be injected and live blocks counted.
#pragma once
#include <cstddef>

namespace kivplatform {

// Null when the allocation fails (or is made to fail). Memory is not initialised.
void* Allocate(size_t size);
void Free(void* block);
// Grows or shrinks a block from Allocate; null (old block untouched) on failure.
void* Reallocate(void* block, size_t size);

}  // namespace kivplatform
