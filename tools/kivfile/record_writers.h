// The three output forms of `kivfile export`: CSV (RFC 4180), TSV and JSON Lines. Each
// writes a header of item names (CSV, TSV) and then one line per record.
#pragma once
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kivfile {

enum class OutputFormat { Csv, Tsv, Jsonl };

class RecordWriter {
public:
    explicit RecordWriter(std::FILE* out) : m_out(out) {}
    virtual ~RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    virtual void WriteItemNames(const std::vector<std::string>& names) = 0;
    virtual void WriteRecord(const std::vector<VARIANT>& values) = 0;
    // Writes out what is buffered; false when the output failed at any point.
    bool Finish();

protected:
    void Emit(const std::string& line);

private:
    std::FILE* m_out;
    bool m_failed = false;
};

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, std::FILE* out);

// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// One TSV field: tab, line feed, carriage return and backslash written as \t, \n, \r and \\.
std::string TsvField(const std::string& text);

}  // namespace kivfile
