// The C++ heap of a test or benchmark process, counted, with failures injected on request:
// this folder replaces the global operator new and delete for every program that links it.
// Only code run inside HeapArmed (on its thread) is ever failed, so a test's own containers
// and assertions never meet an injected failure.
#pragma once
#include <cstdint>

// Calls of operator new (every form) since the process started, on any thread.
uint64_t HeapAllocationCount();
// Blocks that operator new gave and delete has not yet taken back.
int64_t HeapLiveAllocations();
// The n-th armed call of operator new from now on fails (n counts from 1): the throwing forms
// throw std::bad_alloc, the nothrow forms return null. 0 turns injection off.
void HeapFailAllocation(uint64_t n);
// Armed calls of operator new since the process started.
uint64_t HeapArmedAllocationCount();
// While set, chooser decides for each armed call of operator new whether it fails, in place
// of the countdown; it runs unarmed, so what it allocates itself is neither counted nor
// failed. nullptr goes back to the countdown.
using HeapFailureChooser = bool (*)();
void HeapChooseFailures(HeapFailureChooser chooser);
// Inside a chooser: the address that the allocating operator new returns to, which tells the
// code that asked for the block at the cost of no stack walk.
const void* HeapAllocationCaller();

namespace heaphooks {
void SetArmed(bool armed);
}

// Runs call with injection armed on this thread and gives its result.
template <typename Call>
auto HeapArmed(Call call) -> decltype(call())
{
    struct Scope {
        Scope() { heaphooks::SetArmed(true); }
        ~Scope() { heaphooks::SetArmed(false); }
    } scope;
    return call();
}
