// The three output forms of `kivfile export`: CSV (RFC 4180), TSV and JSON Lines. Each
// writes a header of item names (CSV, TSV) and then one line per record, of every item or of
// the items chosen.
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
    RecordWriter(OutputSink& out, WriterOptions options) : m_out(out), m_options(std::move(options)) {}
    virtual ~RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The file's item names; the chosen items' names when items are chosen.
    void WriteItemNames(const std::vector<std::string>& names);
    void WriteRecord(const std::vector<VARIANT>& values);
    // Writes out what is buffered; false when the output failed at any point.
    bool Finish() { return m_out.Finish(); }

protected:
    virtual void WriteHeader(const std::vector<std::string>& names) = 0;
    // The values to write, in order; a null one (a record shorter than the item list) is empty.
    virtual void WriteValues(const std::vector<const VARIANT*>& values) = 0;
    void Emit(const std::string& line) { m_out.Write(line.data(), line.size()); }
    std::string Text(const VARIANT* value) const;
    nlohmann::ordered_json Json(const VARIANT* value) const;

private:
    OutputSink& m_out;
    WriterOptions m_options;
    std::vector<const VARIANT*> m_chosen;
};

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, OutputSink& out, WriterOptions options);

// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// One TSV field: tab, line feed, carriage return and backslash written as \t, \n, \r and \\.
std::string TsvField(const std::string& text);

}  // namespace kivfile
