// The record writer's lines, value by value, in each of its forms: numbers in their shortest
// form (JSON in the form of a JSON serializer), texts escaped as each form needs, whatever the
// text holds, and the gaps of a record shorter than the item list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "number_text.h"
#include "record_writers.h"

namespace {

using kivfile::BooleanStyle;
using kivfile::OutputFormat;

// Compares what the record writers put into an in-memory sink with literal text, with the same
// rows sent another way, or with the standard and JSON library conversions. Small builders make
// VARIANT values, and `Lines` sends one record through a fresh writer, frees the values and
// returns the text. `ColumnRows` keeps one set of rows as packed columns and hands them out either
// as block views or as VARIANT records, so both writing paths can be compared. A writer here gets
// the item names first, then records or blocks, then `Finish`; the sink's text is read after that,
// since lines may still be buffered before it.
class StringSink : public kivclient::OutputSink {
public:
    // Accepts every piece, so tests on this sink see the path where output succeeds. Pieces are
    // joined without a separator, which lets a line be split between two calls.
    bool Write(const char* data, size_t size) override
    {
        text.append(data, size);
        return true;
    }
    bool Finish() override { return true; }
    std::string text;
};

// The type tag and the union member must be set as a pair: a reader of the VARIANT picks the
// member by the tag. The other number builders follow the same pattern.
VARIANT Float(float v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_R4;
    V_R4(&x) = v;
    return x;
}
VARIANT Double(double v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_R8;
    V_R8(&x) = v;
    return x;
}
VARIANT Int(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_I4;
    V_I4(&x) = v;
    return x;
}
VARIANT Byte(signed char v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_I1;
    V_I1(&x) = v;
    return x;
}
// VARIANT_TRUE is -1, not 1, so a writer that printed the raw member would give -1 where the
// Numbers style expects 1.
VARIANT Bool(bool v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BOOL;
    V_BOOL(&x) = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}
// The VARIANT owns the allocated string, so VariantClear has to run on it once. Copying a VARIANT
// struct copies just the pointer, and then one of the copies must do the freeing.
VARIANT Text(const char16_t* v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BSTR;
    V_BSTR(&x) = SysAllocString(v);
    return x;
}

// The lines the writer gives for one record, header first where the form has one.
std::string Lines(OutputFormat format, BooleanStyle booleans, std::vector<VARIANT> values,
                  const std::vector<std::string>& names, const std::vector<size_t>& chosen = {})
{
    // Declared before the writer, which writes into it, so that it outlives the writer.
    StringSink sink;
    kivfile::WriterOptions options;
    options.booleans = booleans;
    // With nothing chosen, `columns` stays null and the items are written as the record has them.
    // Otherwise `names` serves twice, as the chosen columns' names and as the item names given to
    // the writer.
    if (!chosen.empty()) {
        options.columns = std::make_unique<kivfile::ColumnChoice>();
        options.columns->items = chosen;
        options.columns->names = names;
    }
    {
        auto writer = kivfile::MakeRecordWriter(format, sink, std::move(options));
        writer->WriteItemNames(names);
        writer->WriteRecord(values);
        EXPECT_TRUE(writer->Finish());
    }
    // `values` is a shallow copy of the caller's VARIANTs, so this frees the caller's strings as
    // well. A caller must not clear them again or pass the same text values twice.
    for (VARIANT& v : values) VariantClear(&v);
    return sink.text;
}

// Row after row through one writer, a column's value equal to the one above it, or of the same
// bits under another type, or changed, is written as that record alone would be.
TEST(RecordWriter, RepeatedValuesAreWrittenAsAlone)
{
    // Neighbouring rows are picked to trip a shortcut that reuses the text above: -0.0 and 0.0
    // compare equal but have different texts, NaN is unequal to itself, and 0.25 appears as a
    // double and then as a float. There are no strings here, because `Lines` clears a shallow copy
    // of each row.
    const auto rows = [] {
        return std::vector<std::vector<VARIANT>>{
            {Double(1.0 / 3), Float(2.5f)}, {Double(1.0 / 3), Float(2.5f)}, {Double(0.25), Int(3)},
            {Float(0.25f), Float(2.5f)},    {Double(-0.0), Double(2.5)},    {Double(0.0), Float(2.5f)},
            {Double(0.0), Double(NAN)},     {Double(1e300), Double(NAN)},    {Double(1e300), Float(0.1f)}};
    };
    const std::vector<std::string> names = {"a", "b"};
    for (const OutputFormat format : {OutputFormat::Csv, OutputFormat::Jsonl}) {
        std::string alone;
        bool first = true;
        for (std::vector<VARIANT>& row : rows()) {
            const std::string lines = Lines(format, BooleanStyle::Words, row, names);
            // Each record's lines without the header the writer starts with (JSON Lines has none).
            alone += first || format == OutputFormat::Jsonl ? lines : lines.substr(lines.find('\n') + 1);
            first = false;
        }
        StringSink sink;
        {
            auto writer = kivfile::MakeRecordWriter(format, sink, kivfile::WriterOptions{});
            writer->WriteItemNames(names);
            for (const std::vector<VARIANT>& row : rows()) writer->WriteRecord(row);
            EXPECT_TRUE(writer->Finish());
        }
        EXPECT_EQ(sink.text, alone);
    }
}

TEST(RecordWriter, WritesEachValueAsItsFormNeedsIt)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        OutputFormat format;
        BooleanStyle booleans;
        std::vector<VARIANT> values;
        std::vector<std::string> names;
        std::string expected;
    };
    std::vector<Case> cases;
    // 0.1f must come out as 0.1, its shortest float text, not as the 0.10000000149011612 that
    // widening it to double would give. CSV lines end in CR LF, the TSV and JSON ones below in LF
    // alone.
    cases.push_back({"csv numbers", OutputFormat::Csv, BooleanStyle::Words,
                     {Float(20.0f), Float(0.1f), Double(1.0 / 3), Int(-7), Byte(-128), Float(1e-7f), Float(nan)},
                     {"a", "b", "c", "d", "e", "f", "g"},
                     "a,b,c,d,e,f,g\r\n20,0.1,0.3333333333333333,-7,-128,1e-07,nan\r\n"});
    // JSON has no NaN or infinity, so both become null. A whole float keeps ".0" here, while the
    // CSV case above writes the same 20.0f as 20.
    cases.push_back({"json numbers: whole floats as 20.0, a float as its shortest text, no number as null",
                     OutputFormat::Jsonl, BooleanStyle::Words,
                     {Float(20.0f), Float(0.1f), Double(1.0 / 3), Int(-7), Float(nan), Double(-INFINITY)},
                     {"a", "b", "c", "d", "e", "f"},
                     "{\"a\":20.0,\"b\":0.1,\"c\":0.3333333333333333,\"d\":-7,\"e\":null,\"f\":null}\n"});
    cases.push_back({"booleans as words and as numbers", OutputFormat::Tsv, BooleanStyle::Numbers,
                     {Bool(true), Bool(false)}, {"x", "y"}, "x\ty\n1\t0\n"});
    cases.push_back({"json booleans as numbers", OutputFormat::Jsonl, BooleanStyle::Numbers, {Bool(true), Bool(false)},
                     {"x", "y"}, "{\"x\":1,\"y\":0}\n"});
    // A comma, a quote or a line break forces quotes, and inner quotes are doubled; the colons of
    // a time code do not. The empty text leaves nothing after the last comma.
    cases.push_back({"csv texts quoted only where they must be", OutputFormat::Csv, BooleanStyle::Words,
                     {Text(u"00:01:02:03"), Text(u"a,b"), Text(u"say \"hi\""), Text(u"two\r\nlines"), Text(u"")},
                     {"t", "u", "v", "w", "x"},
                     "t,u,v,w,x\r\n00:01:02:03,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\r\n"});
    // TSV has no quoting here: tab, CR, LF and the backslash itself become two-character escapes,
    // so a text cannot add a column or a line.
    cases.push_back({"tsv escapes", OutputFormat::Tsv, BooleanStyle::Words,
                     {Text(u"a\tb"), Text(u"C:\\video.avi"), Text(u"x\ny\rz")}, {"t", "u", "v"},
                     "t\tu\tv\na\\tb\tC:\\\\video.avi\tx\\ny\\rz\n"});
    cases.push_back({"json escapes, control characters as \\u00XX", OutputFormat::Jsonl, BooleanStyle::Words,
                     {Text(u"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f")}, {"t"},
                     "{\"t\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}\n"});
    // U+1F600 is a surrogate pair in the UTF-16 input and must become one four-byte UTF-8
    // sequence, not two three-byte ones. Item names are already UTF-8 and pass unchanged.
    cases.push_back({"texts beyond ASCII in UTF-8, in every form", OutputFormat::Csv, BooleanStyle::Words,
                     {Text(u"\u00e9t\u00e9, \u65e5"), Text(u"\U0001F600")}, {"\xc3\xa9", "e"},
                     "\xc3\xa9,e\r\n\"\xc3\xa9t\xc3\xa9, \xe6\x97\xa5\",\xf0\x9f\x98\x80\r\n"});
    cases.push_back({"json beyond ASCII", OutputFormat::Jsonl, BooleanStyle::Words, {Text(u"\u00e9\"")}, {"\xc3\xa9"},
                     "{\"\xc3\xa9\":\"\xc3\xa9\\\"\"}\n"});
    cases.push_back({"tsv beyond ASCII", OutputFormat::Tsv, BooleanStyle::Words, {Text(u"\u00e9\t")}, {"n"},
                     "n\n\xc3\xa9\\t\n"});
    // The values are moved out and freed inside `Lines`, so a case can run once.
    for (Case& c : cases) {
        EXPECT_EQ(Lines(c.format, c.booleans, std::move(c.values), c.names), c.expected) << c.name;
    }
}

TEST(RecordWriter, ChosenItemsPastTheRecordAreEmpty)
{
    struct Case {
        OutputFormat format;
        std::string expected;
    };
    // The choice {1, 5, 0} on the record (1, 2) takes 2, then an index past its end, then 1. The
    // missing item still keeps its place: an empty field in CSV and TSV, null in JSON.
    const Case cases[] = {
        {OutputFormat::Csv, "second,gone,first\r\n2,,1\r\n"},
        {OutputFormat::Tsv, "second\tgone\tfirst\n2\t\t1\n"},
        {OutputFormat::Jsonl, "{\"second\":2,\"gone\":null,\"first\":1}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.format, BooleanStyle::Words, {Int(1), Int(2)}, {"second", "gone", "first"}, {1, 5, 0}),
                  c.expected);
    }
}

TEST(RecordWriter, ManyRecordsReachTheSinkWhole)
{
    // More than the writer buffers before it hands a piece on, so lines cross its pieces.
    StringSink sink;
    std::string expected = "n,t\r\n";
    {
        auto writer = kivfile::MakeRecordWriter(OutputFormat::Csv, sink, {});
        writer->WriteItemNames({"n", "t"});
        // One record is reused for all rows, with just the number changed in place. This relies on
        // WriteRecord leaving the string with the caller.
        std::vector<VARIANT> values{Int(0), Text(u"x,y")};
        for (LONG i = 0; i < 100000; ++i) {
            V_I4(&values[0]) = i;
            writer->WriteRecord(values);
            expected += std::to_string(i) + ",\"x,y\"\r\n";
        }
        // Freed before Finish, so the writer must have taken the text during WriteRecord and not
        // kept a pointer to it.
        for (VARIANT& v : values) VariantClear(&v);
        EXPECT_TRUE(writer->Finish());
    }
    EXPECT_EQ(sink.text, expected);
}

// Rows of every type a bulk read gives, as columns, and the same rows as VARIANT records.
struct ColumnRows {
    size_t rows = 0;
    std::vector<VARTYPE> types;
    // One packed byte array per column, `rows` elements long. It is empty for text columns and for
    // VT_EMPTY.
    std::vector<std::vector<unsigned char>> values;
    // Fixed cells of `width` UTF-16 units per row, padded with zeros; how much of a cell counts is
    // told by `lengths`.
    std::vector<std::vector<OLECHAR>> texts;
    std::vector<std::vector<uint32_t>> lengths;
    size_t width = 0;

    // The block holds pointers into this object, so the object must outlive it and stay unchanged
    // meanwhile. `first + count` must not exceed `rows`; nothing here checks it.
    kivfile::RecordBlock Block(size_t first, size_t count) const
    {
        kivfile::RecordBlock block;
        block.rows = count;
        for (size_t i = 0; i < types.size(); ++i) {
            kivfile::BlockColumn column;
            column.vt = types[i];
            // The element size comes from the storage: 30000 rows of VT_R8 take 240000 bytes,
            // which gives 8. The empty test also avoids dividing by zero when there are no rows.
            const size_t size = values[i].empty() ? 0 : values[i].size() / rows;
            // A column of another kind has no storage of this kind: no pointer into it either.
            column.values = values[i].empty() ? nullptr : values[i].data() + first * size;
            // Texts advance by whole cells: with a width of 12, a block starting at row 17 points
            // 204 units in, while its lengths start 17 entries in.
            column.texts = texts[i].empty() ? nullptr : texts[i].data() + first * width;
            column.width = width;
            column.lengths = lengths[i].empty() ? nullptr : lengths[i].data() + first;
            block.columns.push_back(column);
        }
        return block;
    }

    // Gives the same row as `Block` would, as values the caller owns and must clear because of the
    // strings.
    std::vector<VARIANT> Record(size_t row) const
    {
        std::vector<VARIANT> record(types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            VARIANT& v = record[i];
            VariantInit(&v);
            V_VT(&v) = types[i];
            // Null for text and empty columns, whose cases below do not read it. The others copy
            // with memcpy, as packed bytes promise no alignment.
            const unsigned char* at = values[i].empty() ? nullptr : values[i].data() + row * (values[i].size() / rows);
            switch (types[i]) {
            case VT_I1: std::memcpy(&V_I1(&v), at, 1); break;
            case VT_UI1: std::memcpy(&V_UI1(&v), at, 1); break;
            case VT_I2: std::memcpy(&V_I2(&v), at, 2); break;
            case VT_UI2: std::memcpy(&V_UI2(&v), at, 2); break;
            case VT_I4: std::memcpy(&V_I4(&v), at, 4); break;
            case VT_UI4: std::memcpy(&V_UI4(&v), at, 4); break;
            case VT_R4: std::memcpy(&V_R4(&v), at, 4); break;
            case VT_R8: std::memcpy(&V_R8(&v), at, 8); break;
            // The column stores a boolean as one byte, 0 or 1, while a VARIANT_BOOL is two bytes
            // with -1 for true, so it is converted, not copied.
            case VT_BOOL: V_BOOL(&v) = *at != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
            // The explicit length keeps the cell's zero padding out of the string.
            case VT_BSTR: V_BSTR(&v) = SysAllocStringLen(texts[i].data() + row * width, lengths[i][row]); break;
            default: break;
            }
        }
        return record;
    }
};

// Appends the value's raw bytes, so the argument's type sets the element width. The casts in
// `MixedRows` therefore have to match the column types listed there.
template <typename T>
void Push(std::vector<unsigned char>& column, T value)
{
    const size_t at = column.size();
    column.resize(at + sizeof value);
    std::memcpy(&column[at], &value, sizeof value);
}

// Rows whose texts are plain for long runs and need quoting, escaping or UTF-8 in a few, so
// that some ranges of rows are copied as they are and others not.
ColumnRows MixedRows(size_t rows)
{
    ColumnRows c;
    c.rows = rows;
    c.types = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_BSTR, VT_EMPTY};
    // Must hold the longest text below, the ten units of "two\r\nlines". A longer one would be cut
    // by the resize while its recorded length ran into the next cell.
    c.width = 12;
    c.values.resize(c.types.size());
    c.texts.resize(c.types.size());
    c.lengths.resize(c.types.size());
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 random(5);
    const std::u16string odd[] = {u"a,b", u"say \"hi\"", u"t\tab\\", u"two\r\nlines", u"\u00e9t\u00e9", u"\x01\x1f", u""};
    for (size_t r = 0; r < rows; ++r) {
        Push(c.values[0], static_cast<signed char>(r % 256 - 128));
        Push(c.values[1], static_cast<unsigned char>(r % 256));
        // Starts at -30000, passes zero near row 4286 and wraps to negative after row 8966, so
        // both signs and values near both limits occur.
        Push(c.values[2], static_cast<int16_t>(r * 7 - 30000));
        Push(c.values[3], static_cast<uint16_t>(r * 13));
        Push(c.values[4], static_cast<int32_t>(random()));
        Push(c.values[5], static_cast<uint32_t>(random()));
        const float floats[] = {static_cast<float>(r) * 0.01f, -1e-7f, 20.0f, std::numeric_limits<float>::quiet_NaN(),
                                static_cast<float>(random()) / 3.0f, 123456.7f, -0.0f};
        // Floats repeat in cycles of seven and doubles in cycles of five, so special values such
        // as NaN, -0.0 and infinity meet in changing combinations.
        Push(c.values[6], floats[r % 7]);
        const double doubles[] = {static_cast<double>(r) / 30.0, 1e21, -INFINITY, 0.1, 5e-324};
        Push(c.values[7], doubles[r % 5]);
        c.values[8].push_back(r % 3 == 0 ? 1 : 0);
        for (size_t t : {size_t{9}, size_t{10}}) {
            // Column 9 changes from row to row and is plain in every form. Column 10 stays C:\x,
            // which is plain in CSV but needs its backslash escaped in TSV and JSON.
            std::u16string text = t == 9 ? u"00:00:" + std::u16string(1, static_cast<char16_t>(u'0' + r % 10)) : u"C:\\x";
            // In 30000 rows this strikes six times. Row 4999 gives odd[2] and odd[3], row 29999
            // gives odd[0] and odd[1], and between them the two columns go through all seven odd
            // texts.
            if (r % 5000 == 4999) text = odd[(r / 5000 + t) % 7];
            // Taken before the padding below, which would make every length 12.
            c.lengths[t].push_back(static_cast<uint32_t>(text.size()));
            text.resize(c.width, u'\0');
            c.texts[t].insert(c.texts[t].end(), text.begin(), text.end());
        }
    }
    for (size_t i = 0; i < c.types.size(); ++i) {
        if (c.lengths[i].empty()) c.lengths[i].assign(rows, 0);
    }
    return c;
}

// A block gives the lines its rows give one by one, in every form, on one thread and on
// several, with every item or with items chosen (one past the record).
TEST(RecordWriter, BlocksGiveTheLinesOfTheirRecords)
{
    const ColumnRows rows = MixedRows(30000);
    std::vector<std::string> names;
    // Item 3's name holds quotes, so the header needs CSV quoting and the JSON keys need escaping
    // too.
    for (size_t i = 0; i < rows.types.size(); ++i) names.push_back("item " + std::to_string(i) + (i == 3 ? " \"q\"" : ""));
    struct Case {
        OutputFormat format;
        BooleanStyle booleans;
        unsigned threads;
        std::vector<size_t> chosen;
    };
    // Item 40 lies past the twelve columns, so the block path must leave the same gap as the
    // record path.
    const Case cases[] = {
        {OutputFormat::Csv, BooleanStyle::Words, 1, {}},        {OutputFormat::Csv, BooleanStyle::Numbers, 3, {}},
        {OutputFormat::Tsv, BooleanStyle::Words, 4, {}},        {OutputFormat::Tsv, BooleanStyle::Words, 1, {10, 40, 6}},
        {OutputFormat::Jsonl, BooleanStyle::Words, 1, {}},      {OutputFormat::Jsonl, BooleanStyle::Numbers, 4, {}},
        {OutputFormat::Jsonl, BooleanStyle::Words, 2, {9, 40, 7, 0}},
    };
    for (const Case& c : cases) {
        // Built anew for each writer, because the options own their column choice through a
        // unique_ptr and are moved into the writer.
        const auto options = [&] {
            kivfile::WriterOptions o;
            o.booleans = c.booleans;
            if (!c.chosen.empty()) {
                o.columns = std::make_unique<kivfile::ColumnChoice>();
                o.columns->items = c.chosen;
                for (size_t item : c.chosen) o.columns->names.push_back("chosen " + std::to_string(item));
            }
            return o;
        };
        StringSink byRecord, byBlock;
        {
            auto writer = kivfile::MakeRecordWriter(c.format, byRecord, options());
            writer->WriteItemNames(names);
            for (size_t r = 0; r < rows.rows; ++r) {
                std::vector<VARIANT> record = rows.Record(r);
                writer->WriteRecord(record);
                for (VARIANT& v : record) VariantClear(&v);
            }
            EXPECT_TRUE(writer->Finish());
        }
        {
            auto writer = kivfile::MakeRecordWriter(c.format, byBlock, options());
            writer->WriteItemNames(names);
            // Blocks of uneven sizes, as the reservations of a bulk read may be.
            for (size_t first = 0; first < rows.rows;) {
                // The 30000 rows go out as blocks of 17, 12000, 12000 and 5983, so blocks start at
                // rows that are no round number.
                const size_t count = std::min<size_t>(rows.rows - first, first == 0 ? 17 : 12000);
                writer->WriteBlock(rows.Block(first, count), c.threads);
                first += count;
            }
            EXPECT_TRUE(writer->Finish());
        }
        // A plain truth check with the sizes, since EXPECT_EQ would print both outputs, each 30000
        // lines long.
        EXPECT_TRUE(byBlock.text == byRecord.text)
            << "form " << static_cast<int>(c.format) << ", " << c.threads << " threads: the outputs differ ("
            << byBlock.text.size() << " and " << byRecord.text.size() << " bytes)";
    }
}

// The shortest texts are those of the standard conversion, for floats throughout and around
// the range the fixed form is searched in (every 61st float, both signs, and the powers of two
// whose gap below is narrower), and for doubles of many kinds.
TEST(NumberText, ShortestTextsAreTheStandardConversions)
{
    char ours[kivclient::kNumberTextRoom];
    char standard[kivclient::kNumberTextRoom];
    size_t differ = 0;
    const auto check = [&](auto value) {
        // WriteShortest returns the end of what it wrote, and the string is built from that range,
        // so no terminating zero is needed.
        const std::string written(ours, kivclient::WriteShortest(ours, value));
        const std::string wanted(standard, std::to_chars(standard, standard + sizeof standard, value).ptr);
        // Counts every difference but reports just the first five; the count is checked at the
        // end.
        if (written != wanted && differ++ < 5) ADD_FAILURE() << wanted << " written as " << written;
    };
    const float low = 0.0004f, high = 300000.0f;
    // Positive floats sort in the same order as their bit patterns, so stepping through the
    // integers walks the range upwards with the same density in every power of two.
    uint32_t from = 0, to = 0;
    std::memcpy(&from, &low, sizeof from);
    std::memcpy(&to, &high, sizeof to);
    for (uint32_t bits = from; bits < to; bits += 61) {
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        check(value);
        check(-value);
    }
    for (int e = -12; e <= 18; ++e) {
        check(std::ldexp(1.0f, e));
        check(std::nextafter(std::ldexp(1.0f, e), 0.0f));
        check(std::ldexp(1.0, e));
    }
    for (float edge : {0.001f, 99999.99f, 99999.996f, 100000.0f, 0.0f, -0.0f}) check(edge);
    std::mt19937_64 random(11);
    // Three kinds of double: raw bit patterns, which may be NaN, infinite or subnormal; decimals
    // of up to eight digits with up to eight places; and 53-bit fractions below 1 scaled by 10^-3
    // to 10^5.
    for (int i = 0; i < 300000; ++i) {
        uint64_t bits = random();
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        check(any);
        check(static_cast<double>(random() % 100000000) / std::pow(10.0, static_cast<int>(random() % 9)));
        check(std::ldexp(static_cast<double>(random() >> 11), -53) * std::pow(10.0, static_cast<int>(random() % 9) - 3));
    }
    EXPECT_EQ(differ, 0u);
}

// JSON numbers are those of the JSON serializer: a double as it serializes it, a float as the
// double that its shortest text stands for.
TEST(RecordWriter, JsonNumbersAreTheSerializers)
{
    std::vector<VARIANT> values;
    std::string expected;
    std::mt19937_64 random(3);
    const auto serialized = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v).dump() : "null"; };
    for (int i = 0; i < 60000; ++i) {
        // Even rounds give decimal-looking floats. Odd rounds keep 24 random bits, which a float
        // holds exactly, and scale them down by up to 2^29.
        const float single = i % 2 == 0 ? static_cast<float>(random() % 10000000) / std::pow(10.0f, static_cast<float>(random() % 7))
                                        : std::ldexp(static_cast<float>(random() >> 40), -static_cast<int>(random() % 30));
        values.push_back(Float(i % 3 == 0 ? -single : single));
        char text[kivclient::kNumberTextRoom];
        // Goes through the text on purpose: 0.1f is expected as 0.1, the double its text reads as,
        // not as the float widened directly. WriteShortest itself is checked against the standard
        // conversion in the test above.
        const char* end = kivclient::WriteShortest(text, V_R4(&values.back()));
        double wide = 0;
        std::from_chars(text, end, wide);
        expected += (i > 0 ? "," : "") + nlohmann::ordered_json("f").dump() + ":" + serialized(wide);
        uint64_t bits = random();
        // Random bits can form a NaN or an infinity, for which null is expected.
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        const double number = i % 2 == 0 ? any : static_cast<double>(random() % 100000000) / 1000.0;
        values.push_back(Double(number));
        expected += ",\"d\":" + serialized(number);
    }
    std::vector<std::string> names;
    // All 120000 values form one record, so the names "f" and "d" repeat throughout; the expected
    // line needs every repeated key kept, in order.
    for (size_t i = 0; i < values.size(); ++i) names.push_back(i % 2 == 0 ? "f" : "d");
    EXPECT_TRUE(Lines(OutputFormat::Jsonl, BooleanStyle::Words, std::move(values), names) == "{" + expected + "}\n");
}

}  // namespace
