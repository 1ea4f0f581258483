// Reads the records of an open Mirvex reader in two ways that must agree: one ReadRecordInto
// per record, and ReadRecordRun wherever it takes a run. Each gives every value of every
// record and how the read ended, so a test or a fuzzer can compare the two.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ReaderMirvexFormat;

struct ReadValue {
    VARTYPE vt = VT_EMPTY;
    uint64_t bits = 0;  // a number's bytes as the VARIANT holds them
    std::u16string text;
    bool operator==(const ReadValue& other) const
    {
        return vt == other.vt && bits == other.bits && text == other.text;
    }
};

struct RecordReads {
    std::vector<std::vector<ReadValue>> records;
    HRESULT end = S_OK;     // the failure that ended the reads; S_OK when a limit did
    std::u16string endText;  // its last-error text
    bool operator==(const RecordReads& other) const
    {
        return records == other.records && end == other.end && endText == other.endText;
    }
};

// Opens the file at path (bytes widened one by one) with reader; false when it refuses it.
bool OpenForReading(ReaderMirvexFormat& reader, const std::string& path);

// Reads on from the reader's cursor until a read fails, a record carries a video field above
// lastField (it is not kept), or maxRecords records have been kept.
RecordReads ReadByRecords(ReaderMirvexFormat& reader, size_t maxRecords, int32_t lastField);
RecordReads ReadByRuns(ReaderMirvexFormat& reader, size_t maxRecords, int32_t lastField);

// Every way of reading records that must give what the record read gives, the record read
// first. A test that compares the reads takes them from here, so a new way joins every such
// test with one more row.
struct ReadWay {
    std::string name;
    std::function<RecordReads(ReaderMirvexFormat& reader, size_t maxRecords, int32_t lastField)> read;
};
const std::vector<ReadWay>& ReadWays();

// Where two reads first differ, for a message; empty when they agree.
std::string FirstDifference(const RecordReads& a, const RecordReads& b);
