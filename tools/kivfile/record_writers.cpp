#include "record_writers.h"

#include <nlohmann/json.hpp>

#include "record_values.h"

namespace kivfile {
namespace {

// RFC 4180: fields separated by commas, records ended by CR LF.
class CsvWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void WriteItemNames(const std::vector<std::string>& names) override
    {
        std::string line;
        for (size_t i = 0; i < names.size(); ++i) line += (i ? "," : "") + CsvField(names[i]);
        Emit(line + "\r\n");
    }
    void WriteRecord(const std::vector<VARIANT>& values) override
    {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + CsvField(ValueText(values[i]));
        Emit(line + "\r\n");
    }
};

class TsvWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void WriteItemNames(const std::vector<std::string>& names) override
    {
        std::string line;
        for (size_t i = 0; i < names.size(); ++i) line += (i ? "\t" : "") + TsvField(names[i]);
        Emit(line + "\n");
    }
    void WriteRecord(const std::vector<VARIANT>& values) override
    {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) line += (i ? "\t" : "") + TsvField(ValueText(values[i]));
        Emit(line + "\n");
    }
};

// One JSON object per record, its members the item names in the order of the item list.
class JsonLinesWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void WriteItemNames(const std::vector<std::string>& names) override
    {
        m_keys.clear();
        for (const std::string& name : names) m_keys.push_back(nlohmann::ordered_json(name).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    void WriteRecord(const std::vector<VARIANT>& values) override
    {
        // Written member by member rather than through a JSON object, so that two items of
        // the same name both reach the output.
        std::string line = "{";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) line += ',';
            line += i < m_keys.size() ? m_keys[i] : nlohmann::ordered_json("item " + std::to_string(i)).dump();
            line += ':';
            line += ValueJson(values[i]).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
        Emit(line + "}\n");
    }

private:
    std::vector<std::string> m_keys;
};

}  // namespace

bool RecordWriter::Finish()
{
    if (std::fflush(m_out) != 0 || std::ferror(m_out)) m_failed = true;
    return !m_failed;
}

void RecordWriter::Emit(const std::string& line)
{
    if (m_failed) return;
    if (std::fwrite(line.data(), 1, line.size(), m_out) != line.size()) m_failed = true;
}

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, std::FILE* out)
{
    switch (format) {
    case OutputFormat::Tsv: return std::make_unique<TsvWriter>(out);
    case OutputFormat::Jsonl: return std::make_unique<JsonLinesWriter>(out);
    case OutputFormat::Csv: break;
    }
    return std::make_unique<CsvWriter>(out);
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string TsvField(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace kivfile
