// The three output forms of `kivfile export`: CSV (RFC 4180), TSV and JSON Lines. Each
// writes a header of item names (CSV, TSV) and then one line per record, of every item or of
// the items chosen. One writer serves the three: the values are written straight into one output
// buffer (numbers by number_text.h, texts escaped as they are copied), which goes to the sink in
// large pieces.
#pragma once
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

class RecordWriter {
public:
    RecordWriter(OutputSink& out, WriterOptions options, OutputFormat format);
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The file's item names; the chosen items' names when items are chosen.
    void WriteItemNames(const std::vector<std::string>& names);
    void WriteRecord(const std::vector<VARIANT>& values) { WriteRecord(values.data(), values.size()); }
    // The values of a record read in place (a record walk's), count of them.
    void WriteRecord(const VARIANT* values, size_t count);
    // Writes out what is buffered; false when the output failed at any point.
    bool Finish();

private:
    // A value, or nothing for a null one (a record shorter than the item list): in CSV and TSV
    // an empty field, in JSON null.
    void PutValue(const VARIANT* value);
    void PutText(BSTR text);
    void PutJsonText(BSTR text);
    void PutJsonKey(size_t i);
    // Hands the buffer to the sink once it holds a large piece.
    void Flush(bool always);

    OutputSink& m_out;
    WriterOptions m_options;
    OutputFormat m_format;
    std::string m_buffer;
    // The JSON member names, quoted and escaped once.
    std::vector<std::string> m_keys;
};

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, OutputSink& out, WriterOptions options);

// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// One TSV field: tab, line feed, carriage return and backslash written as \t, \n, \r and \\.
std::string TsvField(const std::string& text);

}  // namespace kivfile
