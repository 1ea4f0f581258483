// Opens a possibly damaged file through the interface and reads everything it offers,
// recording whether every failure came with a reason where its format gives one; then reads it
// through the client layer, whose every failure must have a reason for a person.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DriveResult {
    long openHr = 0;
    // A failure that gave neither a last-error text nor a message box.
    bool silentFailure = false;
    // A result other than S_OK, E_FAIL or E_OUTOFMEMORY.
    bool unexpectedResult = false;
    int64_t recordsRead = 0;
    std::string firstSilentCall;
    // Read again through the client layer: a failure whose reason only names the step (the
    // client layer knew no reason for it), with its message; empty when there was none.
    std::string clientWithoutReason;
};

// Bound on records read per file: a Zaltor read past a segment's end keeps succeeding.
constexpr int64_t kExtraReadsPastTheEnd = 3;

// With silentOpenFailures, a failed open need not leave a reason: the EYEDAT open reports
// some failures by a message box and others, by design, not at all.
DriveResult DriveToEnd(const std::string& path, bool silentOpenFailures = false);

// Every prefix of bytes (all of them for a small file, an even spread of about maxPrefixes
// otherwise) and every single-byte change to each of a few values at the offsets
// the given ranges, each written to a file named name in a fresh folder and driven to the end.
struct SweepSummary {
    int files = 0;
    int openedOk = 0;
    std::vector<std::string> problems;
};
using ByteRanges = std::vector<std::pair<size_t, size_t>>;  // [begin, end) pairs
SweepSummary SweepDamage(const std::string& name, const std::vector<uint8_t>& bytes, const ByteRanges& mutate,
                         size_t maxPrefixes = 4096, bool silentOpenFailures = false);
