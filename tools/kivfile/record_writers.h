// The three output forms of `kivfile export`: CSV (RFC 4180), TSV and JSON Lines. Each
// writes a header of item names (CSV, TSV) and then one line per record, of every item or of
// the items chosen. One writer serves the three, whether the records come one by one (as
// VARIANTs) or as blocks of typed columns (a bulk read's): the values are written straight into
// an output buffer (numbers by number_text.h, texts escaped as they are copied), which goes to
// the sink in large pieces. A block's rows are formatted on several threads at once, each range
// of rows into a buffer of its own, and written in their order.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "number_text.h"
#include "output_sink.h"
#include "record_values.h"

namespace kivfile {

using kivclient::OutputSink;

enum class OutputFormat { Csv, Tsv, Jsonl };

// The items a record writer writes: their places in the record, and the names it gives them.
struct ColumnChoice {
    std::vector<size_t> items;
    std::vector<std::string> names;
};

struct WriterOptions {
    BooleanStyle booleans = BooleanStyle::Words;
    // None: every item under its own name.
    std::unique_ptr<ColumnChoice> columns;
};

// One item's values in a block of records, as a bulk read holds them: elements of its VARIANT
// type (a VT_BOOL as one byte, 0 or 1), or for VT_BSTR the texts of the rows, row r's
// lengths[r] UTF-16 units at texts + r * width. A VT_EMPTY column holds no values.
struct BlockColumn {
    VARTYPE vt = VT_EMPTY;
    const unsigned char* values = nullptr;
    const OLECHAR* texts = nullptr;
    size_t width = 0;
    const uint32_t* lengths = nullptr;
};

// Rows of records as columns, one per item of the record.
struct RecordBlock {
    size_t rows = 0;
    std::vector<BlockColumn> columns;
};

// A growing run of bytes written through a pointer: room is asked for before each piece.
class TextBuffer {
public:
    // At least bytes of room behind what is written; the pointer holds until the next call.
    char* Room(size_t bytes)
    {
        if (m_capacity - m_size < bytes) Grow(bytes);
        return m_data.get() + m_size;
    }
    // What was written ends at end (inside the room last asked for).
    void Done(const char* end) { m_size = static_cast<size_t>(end - m_data.get()); }
    void Append(const char* data, size_t size);
    const char* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }
    void Clear() { m_size = 0; }

private:
    void Grow(size_t bytes);

    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

class RecordWriter {
public:
    RecordWriter(OutputSink& out, WriterOptions options, OutputFormat format);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The file's item names; the chosen items' names when items are chosen.
    void WriteItemNames(const std::vector<std::string>& names);
    void WriteRecord(const std::vector<VARIANT>& values) { WriteRecord(values.data(), values.size()); }
    // The values of a record read in place (a record walk's), count of them.
    void WriteRecord(const VARIANT* values, size_t count);
    // The rows of block, in order, the same lines as WriteRecord gives for each; formatted on
    // up to threads threads. With more than one, the formatted rows go to the sink on a thread
    // of their own while the caller reads and formats the next block.
    void WriteBlock(const RecordBlock& block, unsigned threads);
    // Writes out what is buffered; false when the output failed at any point.
    bool Finish();
    // Whether the sink refused any bytes so far; safe to ask while a block is being written.
    bool OutputFailed() const { return m_failed; }
    // Waits until the block being written on its own thread is written.
    void WaitForWrites();

private:
    // How one output column of a block is written.
    struct Plan;
    void PlanBlock(const RecordBlock& block, std::vector<Plan>& plans) const;
    // Rows [first, end) of the block planned into out.
    void FormatRows(const std::vector<Plan>& plans, size_t first, size_t end, TextBuffer& out) const;
    // A VT_R8 or VT_R4 value (its bytes, the rest zero) of output column column, in WriteRecord.
    char* PutFloating(char* at, size_t column, VARTYPE vt, const unsigned char (&bytes)[8], bool json);
    // Hands the buffer to the sink once it holds a large piece.
    void Flush(bool always);
    void Write(const char* data, size_t size);
    // The JSON member name of output column i past the names given (a record longer than the
    // item list): named by its place, quoted.
    static std::string PlaceKey(size_t i);

    OutputSink& m_out;
    WriterOptions m_options;
    OutputFormat m_format;
    TextBuffer m_buffer;
    // The JSON member names, quoted and escaped once.
    std::vector<std::string> m_keys;
    // Each output column's last floating-point value in WriteRecord and its text: a value equal
    // to the one above it (events of one record share its onset) is copied, not formatted again.
    struct LastNumber {
        VARTYPE vt = VT_EMPTY;
        unsigned char bytes[8] = {};
        size_t size = 0;
        char text[kivclient::kNumberTextRoom] = {};
    };
    std::vector<LastNumber> m_lastNumbers;
    // One buffer per formatting thread, kept from block to block: two sets, one formatted into
    // while the other is written.
    std::vector<TextBuffer> m_pieces[2];
    int m_set = 0;
    std::thread m_writing;
    std::atomic<bool> m_failed{false};
};

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, OutputSink& out, WriterOptions options);

// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// One TSV field: tab, line feed, carriage return and backslash written as \t, \n, \r and \\.
std::string TsvField(const std::string& text);

}  // namespace kivfile
