// The record writer's lines, value by value, in each of its forms: numbers in their shortest
// form (JSON in the form of a JSON serializer), texts escaped as each form needs, whatever the
// text holds, and the gaps of a record shorter than the item list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "record_writers.h"

namespace {

using kivfile::BooleanStyle;
using kivfile::OutputFormat;

class StringSink : public kivclient::OutputSink {
public:
    bool Write(const char* data, size_t size) override
    {
        text.append(data, size);
        return true;
    }
    bool Finish() override { return true; }
    std::string text;
};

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
VARIANT Bool(bool v)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BOOL;
    V_BOOL(&x) = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}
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
    StringSink sink;
    kivfile::WriterOptions options;
    options.booleans = booleans;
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
    for (VARIANT& v : values) VariantClear(&v);
    return sink.text;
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
    cases.push_back({"csv numbers", OutputFormat::Csv, BooleanStyle::Words,
                     {Float(20.0f), Float(0.1f), Double(1.0 / 3), Int(-7), Byte(-128), Float(1e-7f), Float(nan)},
                     {"a", "b", "c", "d", "e", "f", "g"},
                     "a,b,c,d,e,f,g\r\n20,0.1,0.3333333333333333,-7,-128,1e-07,nan\r\n"});
    cases.push_back({"json numbers: whole floats as 20.0, a float as its shortest text, no number as null",
                     OutputFormat::Jsonl, BooleanStyle::Words,
                     {Float(20.0f), Float(0.1f), Double(1.0 / 3), Int(-7), Float(nan), Double(-INFINITY)},
                     {"a", "b", "c", "d", "e", "f"},
                     "{\"a\":20.0,\"b\":0.1,\"c\":0.3333333333333333,\"d\":-7,\"e\":null,\"f\":null}\n"});
    cases.push_back({"booleans as words and as numbers", OutputFormat::Tsv, BooleanStyle::Numbers,
                     {Bool(true), Bool(false)}, {"x", "y"}, "x\ty\n1\t0\n"});
    cases.push_back({"json booleans as numbers", OutputFormat::Jsonl, BooleanStyle::Numbers, {Bool(true), Bool(false)},
                     {"x", "y"}, "{\"x\":1,\"y\":0}\n"});
    cases.push_back({"csv texts quoted only where they must be", OutputFormat::Csv, BooleanStyle::Words,
                     {Text(u"00:01:02:03"), Text(u"a,b"), Text(u"say \"hi\""), Text(u"two\r\nlines"), Text(u"")},
                     {"t", "u", "v", "w", "x"},
                     "t,u,v,w,x\r\n00:01:02:03,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\r\n"});
    cases.push_back({"tsv escapes", OutputFormat::Tsv, BooleanStyle::Words,
                     {Text(u"a\tb"), Text(u"C:\\video.avi"), Text(u"x\ny\rz")}, {"t", "u", "v"},
                     "t\tu\tv\na\\tb\tC:\\\\video.avi\tx\\ny\\rz\n"});
    cases.push_back({"json escapes, control characters as \\u00XX", OutputFormat::Jsonl, BooleanStyle::Words,
                     {Text(u"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f")}, {"t"},
                     "{\"t\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}\n"});
    cases.push_back({"texts beyond ASCII in UTF-8, in every form", OutputFormat::Csv, BooleanStyle::Words,
                     {Text(u"\u00e9t\u00e9, \u65e5"), Text(u"\U0001F600")}, {"\xc3\xa9", "e"},
                     "\xc3\xa9,e\r\n\"\xc3\xa9t\xc3\xa9, \xe6\x97\xa5\",\xf0\x9f\x98\x80\r\n"});
    cases.push_back({"json beyond ASCII", OutputFormat::Jsonl, BooleanStyle::Words, {Text(u"\u00e9\"")}, {"\xc3\xa9"},
                     "{\"\xc3\xa9\":\"\xc3\xa9\\\"\"}\n"});
    cases.push_back({"tsv beyond ASCII", OutputFormat::Tsv, BooleanStyle::Words, {Text(u"\u00e9\t")}, {"n"},
                     "n\n\xc3\xa9\\t\n"});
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
        std::vector<VARIANT> values{Int(0), Text(u"x,y")};
        for (LONG i = 0; i < 100000; ++i) {
            V_I4(&values[0]) = i;
            writer->WriteRecord(values);
            expected += std::to_string(i) + ",\"x,y\"\r\n";
        }
        for (VARIANT& v : values) VariantClear(&v);
        EXPECT_TRUE(writer->Finish());
    }
    EXPECT_EQ(sink.text, expected);
}

}  // namespace
