#include "record_writers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "number_text.h"
#include "record_values.h"
#include "utf_text.h"

namespace kivfile {
namespace {

// The buffer goes to the sink when it holds this much: large pieces for gzip and for the file.
constexpr size_t kFlushBytes = size_t{1} << 18;
// The room of one number, a boolean word or null.
constexpr size_t kValueRoom = kivclient::kNumberTextRoom;
// A block is split among threads only in ranges of at least this many rows.
constexpr size_t kRowsPerThread = 4096;
// The rows formatted between two looks at the buffer on one thread.
constexpr size_t kSliceRows = 1024;

// The most bytes a text of length UTF-16 units takes in any form: a unit gives at most three
// bytes of UTF-8, and an escape at most six bytes for one ASCII unit (JSON's \u00XX), with
// the quotes around.
size_t TextRoom(size_t length) { return 6 * length + 2; }

char* Put(char* at, const char* text, size_t size)
{
    std::memcpy(at, text, size);
    return at + size;
}
char* Put(char* at, const std::string& text) { return Put(at, text.data(), text.size()); }

// A JSON number as nlohmann's serializer writes it (its own shortest double form, "20.0" for a
// whole number), so the lines are those a JSON value would give; null where JSON has no number.
// A value whose shortest decimal (of at most 15 digits, so that no other decimal of as many
// digits lies as near) sits well inside its rounding interval has those digits in any
// shortest-digits form, and is written in the serializer's fixed form at once; the serializer
// itself writes every other value.
char* PutJsonDecimal(char* at, const kivclient::FixedDecimal& decimal)
{
    at = kivclient::WriteDecimal(at, decimal);
    if (decimal.decimals == 0) at = Put(at, ".0", 2);
    return at;
}

bool JsonReady(const kivclient::FixedDecimal& decimal, double value)
{
    return decimal.digits < 1000000000000000ULL && kivclient::WellInside(decimal, value);
}

char* PutJsonDouble(char* at, double value)
{
    if (!std::isfinite(value)) return Put(at, "null", 4);
    kivclient::FixedDecimal decimal;
    if (kivclient::FixedShortest(value, decimal) && JsonReady(decimal, value)) return PutJsonDecimal(at, decimal);
    return nlohmann::detail::to_chars(at, at + kivclient::kNumberTextRoom, value);
}

// A float in JSON: the double that its shortest text stands for, so a JSON reader gets that
// text back. That double is the decimal's digits divided by its power of ten, which a division
// of two exact doubles rounds correctly, as reading the text would.
char* PutJsonFloat(char* at, float value)
{
    if (!std::isfinite(value)) return Put(at, "null", 4);
    kivclient::FixedDecimal decimal;
    if (kivclient::FixedShortest(value, decimal)) {
        static const double kScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
        if (decimal.decimals <= 12) {
            double wide = static_cast<double>(decimal.digits) / kScales[decimal.decimals];
            if (decimal.negative) wide = -wide;
            if (JsonReady(decimal, wide)) return PutJsonDecimal(at, decimal);
        }
    }
    char text[kivclient::kNumberTextRoom];
    const char* end = kivclient::WriteShortest(text, value);
    double wide = 0;
    std::from_chars(text, end, wide);
    return nlohmann::detail::to_chars(at, at + kivclient::kNumberTextRoom, wide);
}

template <typename Unit>
bool IsAscii(const Unit* text, size_t length)
{
    Unit any = 0;
    for (size_t i = 0; i < length; ++i) any |= text[i];
    return any < 0x80;
}

// Whether every unit passes, in a loop without an early exit: the texts are short.
template <typename Passes>
bool EveryUnit(const OLECHAR* text, size_t length, Passes passes)
{
    bool all = true;
    for (size_t i = 0; i < length; ++i) all &= passes(text[i]);
    return all;
}

// Whether a CSV field of these ASCII units goes out as it is: no comma, quote, CR or LF.
bool CsvPlain(const OLECHAR* text, size_t length)
{
    return EveryUnit(text, length, [](OLECHAR c) { return c != ',' && c != '"' && c != '\r' && c != '\n'; });
}

// Whether a TSV field of these ASCII units goes out as it is: no tab, LF, CR or backslash.
bool TsvPlain(const OLECHAR* text, size_t length)
{
    return EveryUnit(text, length, [](OLECHAR c) { return c != '\t' && c != '\n' && c != '\r' && c != '\\'; });
}

// Whether a JSON string of these ASCII units needs no escape.
bool JsonPlain(const OLECHAR* text, size_t length)
{
    return EveryUnit(text, length, [](OLECHAR c) { return c >= 0x20 && c != '"' && c != '\\'; });
}

// ASCII units narrowed to bytes.
char* PutNarrow(char* at, const OLECHAR* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) at[i] = static_cast<char>(text[i]);
    return at + length;
}

// A CSV field of ASCII units, quoted with quotes doubled when it needs it.
char* PutCsvAscii(char* at, const OLECHAR* text, size_t length)
{
    if (CsvPlain(text, length)) return PutNarrow(at, text, length);
    *at++ = '"';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '"') *at++ = '"';
        *at++ = static_cast<char>(text[i]);
    }
    *at++ = '"';
    return at;
}

char* PutTsvAscii(char* at, const OLECHAR* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case '\t': at = Put(at, "\\t", 2); break;
        case '\n': at = Put(at, "\\n", 2); break;
        case '\r': at = Put(at, "\\r", 2); break;
        case '\\': at = Put(at, "\\\\", 2); break;
        default: *at++ = static_cast<char>(text[i]);
        }
    }
    return at;
}

// A JSON string, escaped as nlohmann's serializer escapes it (short escapes where JSON has them,
// \u00XX for the other control characters, the rest as it is).
char* PutJsonAscii(char* at, const OLECHAR* text, size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    *at++ = '"';
    for (size_t i = 0; i < length; ++i) {
        const OLECHAR c = text[i];
        switch (c) {
        case '"': at = Put(at, "\\\"", 2); break;
        case '\\': at = Put(at, "\\\\", 2); break;
        case '\b': at = Put(at, "\\b", 2); break;
        case '\f': at = Put(at, "\\f", 2); break;
        case '\n': at = Put(at, "\\n", 2); break;
        case '\r': at = Put(at, "\\r", 2); break;
        case '\t': at = Put(at, "\\t", 2); break;
        default:
            if (c < 0x20) {
                at = Put(at, "\\u00", 4);
                *at++ = kHex[c >> 4];
                *at++ = kHex[c & 0xF];
            } else {
                *at++ = static_cast<char>(c);
            }
        }
    }
    *at++ = '"';
    return at;
}

// A text in the given form, in TextRoom(length) bytes. ASCII texts (the time stamps and paths
// of every record) are copied and escaped unit by unit; any other text goes through its UTF-8
// form.
char* PutText(char* at, OutputFormat format, const OLECHAR* text, size_t length)
{
    if (!IsAscii(text, length)) {
        const std::string utf8 = kivutf::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
        switch (format) {
        case OutputFormat::Csv: return Put(at, CsvField(utf8));
        case OutputFormat::Tsv: return Put(at, TsvField(utf8));
        case OutputFormat::Jsonl:
            return Put(at, nlohmann::ordered_json(utf8).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        }
    }
    switch (format) {
    case OutputFormat::Csv: return PutCsvAscii(at, text, length);
    case OutputFormat::Tsv: return PutTsvAscii(at, text, length);
    case OutputFormat::Jsonl: break;
    }
    return PutJsonAscii(at, text, length);
}

char* PutBoolean(char* at, bool set, BooleanStyle style)
{
    if (style == BooleanStyle::Numbers) {
        *at++ = set ? '1' : '0';
        return at;
    }
    return set ? Put(at, "true", 4) : Put(at, "false", 5);
}

// A number of the given type in the given form, in kValueRoom bytes; nothing (JSON: null) for
// a type that holds none.
template <typename T>
T Element(const unsigned char* values, size_t row)
{
    T value;
    std::memcpy(&value, values + row * sizeof(T), sizeof(T));
    return value;
}

char* PutNumber(char* at, VARTYPE vt, const unsigned char* values, size_t row, bool json, BooleanStyle booleans)
{
    using kivclient::WriteInteger;
    switch (vt) {
    case VT_I1: return WriteInteger(at, static_cast<long long>(Element<signed char>(values, row)));
    case VT_UI1: return WriteInteger(at, static_cast<long long>(Element<unsigned char>(values, row)));
    case VT_I2: return WriteInteger(at, static_cast<long long>(Element<int16_t>(values, row)));
    case VT_UI2: return WriteInteger(at, static_cast<long long>(Element<uint16_t>(values, row)));
    case VT_I4: return WriteInteger(at, static_cast<long long>(Element<int32_t>(values, row)));
    case VT_UI4: return WriteInteger(at, static_cast<long long>(Element<uint32_t>(values, row)));
    case VT_R4: {
        const float number = Element<float>(values, row);
        return json ? PutJsonFloat(at, number) : kivclient::WriteShortest(at, number);
    }
    case VT_R8: {
        const double number = Element<double>(values, row);
        return json ? PutJsonDouble(at, number) : kivclient::WriteShortest(at, number);
    }
    case VT_BOOL: return PutBoolean(at, values[row] != 0, booleans);
    default: return json ? Put(at, "null", 4) : at;
    }
}

// The bytes a VARIANT's value holds, as a column of one row holds them.
struct VariantCell {
    VARTYPE vt = VT_EMPTY;
    unsigned char bytes[8] = {};
};

VariantCell CellOf(const VARIANT& value)
{
    VariantCell cell;
    cell.vt = V_VT(&value);
    switch (cell.vt) {
    case VT_I1: std::memcpy(cell.bytes, &V_I1(&value), 1); break;
    case VT_UI1: std::memcpy(cell.bytes, &V_UI1(&value), 1); break;
    case VT_I2: std::memcpy(cell.bytes, &V_I2(&value), 2); break;
    case VT_UI2: std::memcpy(cell.bytes, &V_UI2(&value), 2); break;
    case VT_I4: std::memcpy(cell.bytes, &V_I4(&value), 4); break;
    case VT_UI4: std::memcpy(cell.bytes, &V_UI4(&value), 4); break;
    case VT_R4: std::memcpy(cell.bytes, &V_R4(&value), 4); break;
    case VT_R8: std::memcpy(cell.bytes, &V_R8(&value), 8); break;
    case VT_BOOL: cell.bytes[0] = V_BOOL(&value) != VARIANT_FALSE ? 1 : 0; break;
    default: cell.vt = cell.vt == VT_BSTR ? VT_BSTR : VT_EMPTY; break;
    }
    return cell;
}

}  // namespace

void TextBuffer::Append(const char* data, size_t size)
{
    Done(Put(Room(size), data, size));
}

void TextBuffer::Grow(size_t bytes)
{
    size_t capacity = m_capacity < 4096 ? 4096 : m_capacity;
    while (capacity - m_size < bytes) capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (m_size > 0) std::memcpy(data.get(), m_data.get(), m_size);
    m_data = std::move(data);
    m_capacity = capacity;
}

// An output column of a block: the item it shows (or none, for a chosen item past the record)
// and how its texts go out in the range being formatted.
struct RecordWriter::Plan {
    const BlockColumn* column = nullptr;
    size_t room = 0;  // the most bytes one value takes, with the separator or JSON key before it
};

RecordWriter::RecordWriter(OutputSink& out, WriterOptions options, OutputFormat format)
    : m_out(out), m_options(std::move(options)), m_format(format)
{
    m_buffer.Room(kFlushBytes + kFlushBytes / 4);
}

RecordWriter::~RecordWriter() { WaitForWrites(); }

void RecordWriter::WriteItemNames(const std::vector<std::string>& given)
{
    const std::vector<std::string>& names = m_options.columns ? m_options.columns->names : given;
    m_keys.clear();
    if (m_format == OutputFormat::Jsonl) {
        // JSON Lines has no header: the names become the members of every line.
        for (const std::string& name : names) {
            m_keys.push_back(nlohmann::ordered_json(name).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        }
        return;
    }
    const bool csv = m_format == OutputFormat::Csv;
    std::string line;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line += csv ? ',' : '\t';
        line += csv ? CsvField(names[i]) : TsvField(names[i]);
    }
    line += csv ? "\r\n" : "\n";
    m_buffer.Append(line.data(), line.size());
    Flush(false);
}

std::string RecordWriter::PlaceKey(size_t i)
{
    return nlohmann::ordered_json("item " + std::to_string(i)).dump();
}

void RecordWriter::WriteRecord(const VARIANT* values, size_t items)
{
    const size_t count = m_options.columns ? m_options.columns->items.size() : items;
    const bool json = m_format == OutputFormat::Jsonl;
    const char separator = m_format == OutputFormat::Csv ? ',' : '\t';
    if (json) m_buffer.Append("{", 1);
    for (size_t i = 0; i < count; ++i) {
        const size_t item = m_options.columns ? m_options.columns->items[i] : i;
        const VARIANT* value = item < items ? &values[item] : nullptr;
        const BSTR text = value != nullptr && V_VT(value) == VT_BSTR ? V_BSTR(value) : nullptr;
        const size_t length = text != nullptr ? SysStringLen(text) : 0;
        std::string byPlace;
        const std::string* key = !json ? nullptr : i < m_keys.size() ? &m_keys[i] : &(byPlace = PlaceKey(i));
        char* at = m_buffer.Room(TextRoom(length) + kValueRoom + (key != nullptr ? key->size() + 2 : 1));
        if (json) {
            // Written member by member rather than through a JSON object, so that two items
            // of the same name both reach the output.
            if (i > 0) *at++ = ',';
            at = Put(at, *key);
            *at++ = ':';
        } else if (i > 0) {
            *at++ = separator;
        }
        if (value == nullptr) {
            // A record shorter than the item list: an empty field, in JSON null.
            if (json) at = Put(at, "null", 4);
        } else if (V_VT(value) == VT_BSTR) {
            at = PutText(at, m_format, text, length);
        } else {
            const VariantCell cell = CellOf(*value);
            if (cell.vt == VT_R8 || cell.vt == VT_R4) {
                at = PutFloating(at, i, cell.vt, cell.bytes, json);
            } else {
                at = PutNumber(at, cell.vt, cell.bytes, 0, json, m_options.booleans);
            }
        }
        m_buffer.Done(at);
    }
    if (json) {
        m_buffer.Append("}\n", 2);
    } else if (m_format == OutputFormat::Csv) {
        m_buffer.Append("\r\n", 2);
    } else {
        m_buffer.Append("\n", 1);
    }
    Flush(false);
}

char* RecordWriter::PutFloating(char* at, size_t column, VARTYPE vt, const unsigned char (&bytes)[8], bool json)
{
    if (m_lastNumbers.size() <= column) m_lastNumbers.resize(column + 1);
    LastNumber& last = m_lastNumbers[column];
    // The same bits give the same text (-0 and 0 differ in their bits, as in their texts).
    if (last.vt == vt && std::memcmp(last.bytes, bytes, sizeof bytes) == 0) return Put(at, last.text, last.size);
    char* const end = PutNumber(at, vt, bytes, 0, json, m_options.booleans);
    last.vt = vt;
    std::memcpy(last.bytes, bytes, sizeof bytes);
    last.size = static_cast<size_t>(end - at);
    std::memcpy(last.text, at, last.size);
    return end;
}

void RecordWriter::PlanBlock(const RecordBlock& block, std::vector<Plan>& plans) const
{
    const size_t items = block.columns.size();
    const size_t count = m_options.columns ? m_options.columns->items.size() : items;
    plans.assign(count, Plan());
    for (size_t i = 0; i < count; ++i) {
        const size_t item = m_options.columns ? m_options.columns->items[i] : i;
        Plan& plan = plans[i];
        plan.column = item < items ? &block.columns[item] : nullptr;
        const bool text = plan.column != nullptr && plan.column->vt == VT_BSTR;
        plan.room = (text ? TextRoom(plan.column->width) : kValueRoom) +
                    (m_format == OutputFormat::Jsonl ? (i < m_keys.size() ? m_keys[i] : PlaceKey(i)).size() + 2 : 1);
    }
}

void RecordWriter::FormatRows(const std::vector<Plan>& plans, size_t first, size_t end, TextBuffer& out) const
{
    const bool json = m_format == OutputFormat::Jsonl;
    const char separator = m_format == OutputFormat::Csv ? ',' : '\t';
    const char* const lineEnd = json ? "}\n" : m_format == OutputFormat::Csv ? "\r\n" : "\n";
    const size_t lineEndSize = std::strlen(lineEnd);
    size_t rowRoom = lineEndSize + 1;
    for (const Plan& plan : plans) rowRoom += plan.room;

    // Quoting is decided per text column for the whole range: a column none of whose texts
    // needs care (ASCII, nothing to quote or escape) is copied as it is.
    std::vector<uint8_t> plain(plans.size(), 0);
    for (size_t i = 0; i < plans.size(); ++i) {
        const BlockColumn* column = plans[i].column;
        if (column == nullptr || column->vt != VT_BSTR) continue;
        bool all = true;
        for (size_t row = first; row < end && all; ++row) {
            const OLECHAR* text = column->texts + row * column->width;
            const size_t length = column->lengths[row];
            all = IsAscii(text, length) && (m_format == OutputFormat::Csv   ? CsvPlain(text, length)
                                            : m_format == OutputFormat::Tsv ? TsvPlain(text, length)
                                                                            : JsonPlain(text, length));
        }
        plain[i] = all ? 1 : 0;
    }

    // In JSON each value follows its member's name: '{' or ',', the quoted name and ':', kept
    // in slots of kPrefixSlot bytes so that a short one is copied in one fixed move.
    constexpr size_t kPrefixSlot = 64;
    std::vector<char> prefixes;
    std::vector<size_t> prefixSizes;
    if (json) {
        prefixes.assign(plans.size() * kPrefixSlot, '\0');
        for (size_t i = 0; i < plans.size(); ++i) {
            const std::string key = (i == 0 ? "{" : ",") + (i < m_keys.size() ? m_keys[i] : PlaceKey(i)) + ":";
            prefixSizes.push_back(key.size());
            if (key.size() <= kPrefixSlot) std::memcpy(&prefixes[i * kPrefixSlot], key.data(), key.size());
        }
        rowRoom += kPrefixSlot;
    }
    std::vector<std::string> longPrefixes(json ? plans.size() : 0);
    for (size_t i = 0; i < longPrefixes.size(); ++i) {
        if (prefixSizes[i] > kPrefixSlot) {
            longPrefixes[i] = (i == 0 ? "{" : ",") + (i < m_keys.size() ? m_keys[i] : PlaceKey(i)) + ":";
        }
    }
    for (size_t row = first; row < end; ++row) {
        char* at = out.Room(rowRoom);
        if (json && plans.empty()) *at++ = '{';
        for (size_t i = 0; i < plans.size(); ++i) {
            if (json) {
                if (prefixSizes[i] <= kPrefixSlot) {
                    std::memcpy(at, &prefixes[i * kPrefixSlot], kPrefixSlot);
                    at += prefixSizes[i];
                } else {
                    at = Put(at, longPrefixes[i]);
                }
            } else if (i > 0) {
                *at++ = separator;
            }
            const BlockColumn* column = plans[i].column;
            if (column == nullptr) {
                if (json) at = Put(at, "null", 4);
            } else if (column->vt == VT_BSTR) {
                const OLECHAR* text = column->texts + row * column->width;
                const size_t length = column->lengths[row];
                if (plain[i]) {
                    if (json) *at++ = '"';
                    at = PutNarrow(at, text, length);
                    if (json) *at++ = '"';
                } else {
                    at = PutText(at, m_format, text, length);
                }
            } else {
                at = PutNumber(at, column->vt, column->values, row, json, m_options.booleans);
            }
        }
        at = Put(at, lineEnd, lineEndSize);
        out.Done(at);
    }
}

void RecordWriter::WriteBlock(const RecordBlock& block, unsigned threads)
{
    if (block.rows == 0) return;
    std::vector<Plan> plans;
    PlanBlock(block, plans);
    size_t parts = threads < 1 ? 1 : threads;
    if (parts > block.rows / kRowsPerThread) parts = block.rows / kRowsPerThread;
    if (parts <= 1) {
        // On one thread the rows go out a slice at a time, so that the buffer stays small
        // enough to stay in the cache.
        for (size_t first = 0; first < block.rows; first += kSliceRows) {
            FormatRows(plans, first, std::min(block.rows, first + kSliceRows), m_buffer);
            Flush(false);
        }
        return;
    }
    std::vector<TextBuffer>& pieces = m_pieces[m_set];
    if (pieces.size() < parts) pieces.resize(parts);
    // Each range of rows into a buffer of its own; the ranges go out in their order. Memory that
    // runs out on a formatting thread is thrown again here, after every thread has ended.
    std::vector<std::exception_ptr> failures(parts);
    const auto format = [&](size_t part) {
        try {
            pieces[part].Clear();
            FormatRows(plans, block.rows * part / parts, block.rows * (part + 1) / parts, pieces[part]);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    try {
        for (size_t part = 1; part < parts; ++part) workers.emplace_back(format, part);
    } catch (...) {
        for (std::thread& worker : workers) worker.join();
        throw;
    }
    format(0);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    // What is buffered goes first, and the block before this one must have gone out.
    Flush(true);
    WaitForWrites();
    const auto write = [this, &pieces, parts] {
        for (size_t part = 0; part < parts; ++part) Write(pieces[part].Data(), pieces[part].Size());
    };
    try {
        m_writing = std::thread(write);
    } catch (const std::system_error&) {
        write();
    }
    m_set ^= 1;
}

bool RecordWriter::Finish()
{
    Flush(true);
    WaitForWrites();
    return m_out.Finish();
}

void RecordWriter::Flush(bool always)
{
    if (m_buffer.Size() >= kFlushBytes || (always && m_buffer.Size() > 0)) {
        WaitForWrites();
        Write(m_buffer.Data(), m_buffer.Size());
        m_buffer.Clear();
    }
}

void RecordWriter::Write(const char* data, size_t size)
{
    if (!m_out.Write(data, size)) m_failed = true;
}

void RecordWriter::WaitForWrites()
{
    if (m_writing.joinable()) m_writing.join();
}

std::unique_ptr<RecordWriter> MakeRecordWriter(OutputFormat format, OutputSink& out, WriterOptions options)
{
    return std::make_unique<RecordWriter>(out, std::move(options), format);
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
