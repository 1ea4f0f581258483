/*
 * Formats records as CSV, TSV or JSON Lines and passes each finished line to the sink. The base
 * class settles which values are written, in which order and under which names; the derived
 * classes only lay out the line. WriteItemNames must come before the first WriteRecord, since CSV
 * and TSV put out their header there and JSON Lines takes its keys from it. A chosen value that
 * the record lacks arrives as a null pointer, so its column stays in place.
 */
#include "record_writers.h"

#include <nlohmann/json.hpp>

#include "record_values.h"

namespace kivfile {
namespace {

// RFC 4180: fields separated by commas, records ended by CR LF.
class CsvWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;

protected:
    void WriteHeader(const std::vector<std::string>& names) override
    {
        std::string line;
        for (size_t i = 0; i < names.size(); ++i) line += (i ? "," : "") + CsvField(names[i]);
        Emit(line + "\r\n");
    }
    void WriteValues(const std::vector<const VARIANT*>& values) override
    {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + CsvField(Text(values[i]));
        Emit(line + "\r\n");
    }
};

// Tabs and line breaks inside a field are escaped, not quoted, so a record stays on one physical
// line, ended by LF alone.
class TsvWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;

protected:
    void WriteHeader(const std::vector<std::string>& names) override
    {
        std::string line;
        for (size_t i = 0; i < names.size(); ++i) line += (i ? "\t" : "") + TsvField(names[i]);
        Emit(line + "\n");
    }
    void WriteValues(const std::vector<const VARIANT*>& values) override
    {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) line += (i ? "\t" : "") + TsvField(Text(values[i]));
        Emit(line + "\n");
    }
};

// One JSON object per record, its members the item names in the order of the item list.
class JsonLinesWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;

protected:
    // Emits nothing: the names are kept as finished JSON strings, quoted and escaped once instead
    // of for each record. The replace handler puts U+FFFD for invalid UTF-8, where the default one
    // would throw.
    void WriteHeader(const std::vector<std::string>& names) override
    {
        m_keys.clear();
        for (const std::string& name : names) m_keys.push_back(nlohmann::ordered_json(name).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    void WriteValues(const std::vector<const VARIANT*>& values) override
    {
        // Written member by member rather than through a JSON object, so that two items of
        // the same name both reach the output.
        std::string line = "{";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) line += ',';
            // A value past the last name still needs a key and gets its zero-based place: with
            // three names, the fourth value is "item 3".
            line += i < m_keys.size() ? m_keys[i] : nlohmann::ordered_json("item " + std::to_string(i)).dump();
            line += ':';
            line += Json(values[i]).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
        Emit(line + "}\n");
    }

private:
    std::vector<std::string> m_keys;
};

}  // namespace

void RecordWriter::WriteItemNames(const std::vector<std::string>& names)
{
    WriteHeader(m_options.columns ? m_options.columns->names : names);
}

// m_chosen holds pointers into values, so its contents are good only during this call.
void RecordWriter::WriteRecord(const std::vector<VARIANT>& values)
{
    m_chosen.clear();
    if (m_options.columns) {
        // The choice sets the order too: items {2, 0} writes the third value and then the first. A
        // place past the record's end gives null, which keeps later columns aligned.
        for (size_t item : m_options.columns->items) m_chosen.push_back(item < values.size() ? &values[item] : nullptr);
    } else {
        for (const VARIANT& value : values) m_chosen.push_back(&value);
    }
    WriteValues(m_chosen);
}

std::string RecordWriter::Text(const VARIANT* value) const
{
    return value != nullptr ? ValueText(*value, m_options.booleans) : std::string();
}

nlohmann::ordered_json RecordWriter::Json(const VARIANT* value) const
{
    // A default-constructed JSON value is null.
    return value != nullptr ? ValueJson(*value, m_options.booleans) : nlohmann::ordered_json();
}

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, OutputSink& out, WriterOptions options)
{
    switch (format) {
    case OutputFormat::Tsv: return std::make_unique<TsvWriter>(out, std::move(options));
    case OutputFormat::Jsonl: return std::make_unique<JsonLinesWriter>(out, std::move(options));
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case OutputFormat::Csv: break;
    }
    return std::make_unique<CsvWriter>(out, std::move(options));
}

// The text a"b becomes "a""b"; a field with none of the four special characters is returned
// unchanged.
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
        // Escaped as well, so that a backslash followed by a t in the text cannot be read back as
        // a tab.
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace kivfile
