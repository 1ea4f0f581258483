// FIFOs for tests of what may wait on one: a call that blocks on the FIFO is released after a
// while, so that its test fails instead of hanging.
#pragma once
#include <functional>
#include <string>

// Makes a FIFO at path; false if it cannot be made.
bool MakeFifo(const std::string& path);

// Runs call on a thread of its own and waits for it. A call still running after a few seconds
// (an open waiting for the FIFO's writer, a read waiting for its data) is released by opening
// the FIFO's writing end and closing it again, as often as needed. Returns whether the call
// finished on its own.
bool FinishesWithoutAWriter(const std::string& fifoPath, const std::function<void()>& call);
