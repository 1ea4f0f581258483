#include "record_writers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "number_text.h"
#include "record_values.h"
#include "utf_text.h"

namespace kivfile {
namespace {

// The buffer goes to the sink when it holds this much: large pieces for gzip and for the file.
constexpr size_t kFlushBytes = size_t{1} << 18;

// Room for one number at the end of the buffer, then the buffer cut to what was written.
template <typename Write>
void PutNumber(std::string& out, Write write)
{
    const size_t at = out.size();
    out.resize(at + kivclient::kNumberTextRoom);
    char* const begin = &out[at];
    out.resize(at + static_cast<size_t>(write(begin) - begin));
}

// A JSON number as nlohmann's serializer writes it (its own shortest double form, "20.0" for a
// whole number), so the lines are those a JSON value would give; null where JSON has no number.
void PutJsonDouble(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    PutNumber(out, [value](char* at) { return nlohmann::detail::to_chars(at, at + kivclient::kNumberTextRoom, value); });
}

bool IsAscii(BSTR text, UINT length)
{
    for (UINT i = 0; i < length; ++i) {
        if (text[i] >= 0x80) return false;
    }
    return true;
}

}  // namespace

RecordWriter::RecordWriter(OutputSink& out, WriterOptions options, OutputFormat format)
    : m_out(out), m_options(std::move(options)), m_format(format)
{
    m_buffer.reserve(kFlushBytes + kFlushBytes / 4);
}

void RecordWriter::WriteItemNames(const std::vector<std::string>& given)
{
    const std::vector<std::string>& names = m_options.columns ? m_options.columns->names : given;
    if (m_format == OutputFormat::Jsonl) {
        // JSON Lines has no header: the names become the members of every line.
        m_keys.clear();
        for (const std::string& name : names) {
            m_keys.push_back(nlohmann::ordered_json(name).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        }
        return;
    }
    const bool csv = m_format == OutputFormat::Csv;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) m_buffer += csv ? ',' : '\t';
        m_buffer += csv ? CsvField(names[i]) : TsvField(names[i]);
    }
    m_buffer += csv ? "\r\n" : "\n";
    Flush(false);
}

void RecordWriter::WriteRecord(const VARIANT* values, size_t items)
{
    const size_t count = m_options.columns ? m_options.columns->items.size() : items;
    const auto valueAt = [&](size_t i) -> const VARIANT* {
        if (!m_options.columns) return &values[i];
        const size_t item = m_options.columns->items[i];
        return item < items ? &values[item] : nullptr;
    };
    if (m_format == OutputFormat::Jsonl) {
        // Written member by member rather than through a JSON object, so that two items of
        // the same name both reach the output.
        m_buffer += '{';
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) m_buffer += ',';
            PutJsonKey(i);
            m_buffer += ':';
            PutValue(valueAt(i));
        }
        m_buffer += "}\n";
    } else {
        const char separator = m_format == OutputFormat::Csv ? ',' : '\t';
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) m_buffer += separator;
            PutValue(valueAt(i));
        }
        m_buffer += m_format == OutputFormat::Csv ? "\r\n" : "\n";
    }
    Flush(false);
}

bool RecordWriter::Finish()
{
    Flush(true);
    return m_out.Finish();
}

void RecordWriter::Flush(bool always)
{
    if (m_buffer.size() >= kFlushBytes || (always && !m_buffer.empty())) {
        m_out.Write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
}

void RecordWriter::PutJsonKey(size_t i)
{
    if (i < m_keys.size()) {
        m_buffer += m_keys[i];
    } else {
        m_buffer += nlohmann::ordered_json("item " + std::to_string(i)).dump();
    }
}

void RecordWriter::PutValue(const VARIANT* value)
{
    const bool json = m_format == OutputFormat::Jsonl;
    if (value == nullptr) {
        if (json) m_buffer += "null";
        return;
    }
    using kivclient::WriteInteger;
    switch (V_VT(value)) {
    case VT_I1: PutNumber(m_buffer, [&](char* at) { return WriteInteger(at, static_cast<long long>(V_I1(value))); }); return;
    case VT_UI1: PutNumber(m_buffer, [&](char* at) { return WriteInteger(at, static_cast<long long>(V_UI1(value))); }); return;
    case VT_I2: PutNumber(m_buffer, [&](char* at) { return WriteInteger(at, static_cast<long long>(V_I2(value))); }); return;
    case VT_UI2: PutNumber(m_buffer, [&](char* at) { return WriteInteger(at, static_cast<long long>(V_UI2(value))); }); return;
    case VT_I4: PutNumber(m_buffer, [&](char* at) { return WriteInteger(at, static_cast<long long>(V_I4(value))); }); return;
    case VT_UI4: PutNumber(m_buffer, [&](char* at) { return WriteInteger(at, static_cast<long long>(V_UI4(value))); }); return;
    case VT_R4: {
        const float number = V_R4(value);
        if (json) {
            if (!std::isfinite(number)) {
                m_buffer += "null";
                return;
            }
            // The double that the float's shortest text stands for, so a JSON reader gets that
            // text back.
            char text[kivclient::kNumberTextRoom];
            const char* end = kivclient::WriteShortest(text, number);
            double wide = 0;
            std::from_chars(text, end, wide);
            PutJsonDouble(m_buffer, wide);
        } else {
            PutNumber(m_buffer, [number](char* at) { return kivclient::WriteShortest(at, number); });
        }
        return;
    }
    case VT_R8: {
        const double number = V_R8(value);
        if (json) {
            PutJsonDouble(m_buffer, number);
        } else {
            PutNumber(m_buffer, [number](char* at) { return kivclient::WriteShortest(at, number); });
        }
        return;
    }
    case VT_BOOL: {
        const bool set = V_BOOL(value) != VARIANT_FALSE;
        if (m_options.booleans == BooleanStyle::Numbers) {
            m_buffer += set ? '1' : '0';
        } else {
            m_buffer += set ? "true" : "false";
        }
        return;
    }
    case VT_BSTR:
        if (json) {
            PutJsonText(V_BSTR(value));
        } else {
            PutText(V_BSTR(value));
        }
        return;
    default:
        if (json) m_buffer += "null";
        return;
    }
}

// A CSV or TSV text field. ASCII texts (the time stamps and paths of every record) are copied
// and escaped unit by unit; any other text goes through its UTF-8 form.
void RecordWriter::PutText(BSTR text)
{
    const UINT length = text != nullptr ? SysStringLen(text) : 0;
    if (!IsAscii(text, length)) {
        const std::string utf8 = Utf8FromBstr(text);
        m_buffer += m_format == OutputFormat::Csv ? CsvField(utf8) : TsvField(utf8);
        return;
    }
    if (m_format == OutputFormat::Csv) {
        bool quoted = false;
        for (UINT i = 0; i < length && !quoted; ++i) {
            const OLECHAR c = text[i];
            quoted = c == ',' || c == '"' || c == '\r' || c == '\n';
        }
        if (quoted) m_buffer += '"';
        for (UINT i = 0; i < length; ++i) {
            if (text[i] == '"') m_buffer += '"';
            m_buffer += static_cast<char>(text[i]);
        }
        if (quoted) m_buffer += '"';
        return;
    }
    for (UINT i = 0; i < length; ++i) {
        switch (text[i]) {
        case '\t': m_buffer += "\\t"; break;
        case '\n': m_buffer += "\\n"; break;
        case '\r': m_buffer += "\\r"; break;
        case '\\': m_buffer += "\\\\"; break;
        default: m_buffer += static_cast<char>(text[i]);
        }
    }
}

// A JSON string, escaped as nlohmann's serializer escapes it (short escapes where JSON has them,
// \u00XX for the other control characters, the rest as it is); non-ASCII texts go through it.
void RecordWriter::PutJsonText(BSTR text)
{
    const UINT length = text != nullptr ? SysStringLen(text) : 0;
    if (!IsAscii(text, length)) {
        m_buffer += nlohmann::ordered_json(Utf8FromBstr(text)).dump(-1, ' ', false,
                                                                     nlohmann::ordered_json::error_handler_t::replace);
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    m_buffer += '"';
    for (UINT i = 0; i < length; ++i) {
        const OLECHAR c = text[i];
        switch (c) {
        case '"': m_buffer += "\\\""; break;
        case '\\': m_buffer += "\\\\"; break;
        case '\b': m_buffer += "\\b"; break;
        case '\f': m_buffer += "\\f"; break;
        case '\n': m_buffer += "\\n"; break;
        case '\r': m_buffer += "\\r"; break;
        case '\t': m_buffer += "\\t"; break;
        default:
            if (c < 0x20) {
                m_buffer += "\\u00";
                m_buffer += kHex[c >> 4];
                m_buffer += kHex[c & 0xF];
            } else {
                m_buffer += static_cast<char>(c);
            }
        }
    }
    m_buffer += '"';
}

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, OutputSink& out, WriterOptions options)
{
    return std::make_unique<RecordWriter>(out, std::move(options), format);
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
