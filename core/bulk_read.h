// The bulk read: a second, internal way into an open reader beside the slots of ReaderBase.
// It reads a run of records of one segment straight into typed columns, without a record
// array, a VARIANT or a text allocation per record, and leaves the reader as the same
// FindRecord and ReadDataRecord calls would have left it. In-process clients call it as a
// method of the file object (kiv_file.h); clients in another module read through IKIVFile.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Where the records of a bulk read go: one column per item of the record, in item order.
// The reader reserves rows, writes them and commits the first of them; rows reserved and not
// committed are dropped by the next reservation.
class ColumnSink {
public:
    // Room for count more rows behind the committed ones. types[i] is the VARIANT type that
    // ReadDataRecord gives item i (VT_BSTR for a text of at most textWidth UTF-16 units);
    // a numeric column holds its values as that type holds them (a VT_BOOL as one byte, 0 or
    // 1). A failure ends the read with its result: E_OUTOFMEMORY, or DISP_E_TYPEMISMATCH for
    // a type that the sink cannot hold (the sink tells which).
    virtual HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth) = 0;
    // The first reserved row of a numeric item; row r of the reservation is element r.
    virtual unsigned char* Rows(size_t item) = 0;
    // The text of item in row of the reservation. Rows may be written in any order, and from
    // several threads at once as long as each writes rows of its own.
    virtual void PutText(size_t item, size_t row, const OLECHAR* text, size_t length) = 0;
    // The first rows of the reservation become the columns' last rows.
    virtual void Commit(size_t rows) = 0;

protected:
    ~ColumnSink() = default;
};

// Which records a bulk read takes.
struct RecordRun {
    LONG segment = 1;
    // The first record, numbered as FindRecord numbers it (its video field number).
    LONG first = 1;
    // Zaltor and Mirvex files: read on from the current record instead of FindRecord(segment,
    // first). A Vistrel run always starts at first.
    bool fromCurrent = false;
    // At most this many records.
    size_t count = 0;
    // A record whose video field number is above this ends the run, unread (in Mirvex files
    // the fields skip the lost ones; in the others the field is the record number).
    LONG lastField = INT32_MAX;
    // Threads the reader may use; the result does not depend on it.
    unsigned threads = 1;
};

// Why a bulk read ended in a failure, as the reader saw it. The last-error text stays what the
// same interface calls leave it (often nothing: a read past the end is the normal end of a
// loop of calls), so a client that reports the failure to a person takes its reason from here.
enum class RunStop {
    None,             // no failure, or one whose reason is the last-error text the calls left
    NoCurrentRecord,  // the run reads on from the current record, and none is current
    OutsideRecords,   // the record lies outside its segment's records (before the first, past the last)
    FileEnd,          // the file ends before the record (a file cut since the open ends early)
    LineTooLong,      // the record's line holds more characters than a line can
    Unreadable,       // the file cannot be read at the record
    NotADataLine,     // a Vistrel run: the line at a record's place is no data line now, so the
                      // file was written over since the open (the reader stands on that record)
};

// Beside the result of a bulk read: where it stopped and why.
struct RunFailure {
    RunStop stop = RunStop::None;
    // The byte offset in the file of the record that could not be read; -1 where none applies.
    int64_t offset = -1;
};

class BulkRecordReader {
public:
    // Reads the run into sink and gives in *read the records committed. Each row holds what
    // ReadDataRecord gives for that record in the time format of the moment, and the reader
    // then stands as after the same calls:
    //   Zaltor and Mirvex files: FindRecord(segment, first), then ReadDataRecord on and on;
    //     the run ends, unread, before a record of another segment or above lastField, and
    //     after a record at lastField.
    //   Vistrel files: FindRecord(1, k) and one ReadDataRecord for each record k of the run,
    //     so the lines between data lines that the file does not count are not read. Where
    //     the line at a counted place is too short to be a data line (the file was written
    //     over since the open) the run stops there too, with E_FAIL and no text, before that
    //     record: its values would be no record of the file.
    // The first failure in file order ends the run with that call's result and last-error
    // text, and with its detail in *failure; the records before it are committed. Memory that
    // runs out is thrown as std::bad_alloc, to the guard of the file object.
    virtual HRESULT ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure) = 0;

protected:
    ~BulkRecordReader() = default;
};

// The bytes of one row of a numeric or Boolean column of type vt (a Boolean takes one); 0 for a
// text column, whose rows are put one by one, and for a type no bulk read gives.
inline size_t BulkRowBytes(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_BOOL: return 1;
    case VT_I2:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4: return 4;
    case VT_R8: return 8;
    default: return 0;
    }
}

// Row row of a numeric column, written as its type holds the value; a Boolean as 0 or 1.
template <typename T>
inline void PutRow(unsigned char* rows, size_t row, T value)
{
    std::memcpy(rows + row * sizeof value, &value, sizeof value);
}
inline void PutRow(unsigned char* rows, size_t row, bool value)
{
    rows[row] = value ? 1 : 0;
}

// The most rows a reader reserves at once: a run of any length is written in steps of this.
constexpr size_t kBulkStepRows = 65536;
