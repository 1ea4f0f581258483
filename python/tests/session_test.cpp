// The Python-free layer of the package (session, record walk, columns), run also under the
// sanitizers, where the Python tests cannot run.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "column_builder.h"
#include "kiv_session.h"
#include "kivfile_recordings.h"
#include "record_column_sink.h"
#include "temp_dir.h"

using kivpy::Column;
using kivpy::LibraryFailure;
using kivpy::RecordArray;
using kivpy::RecordWalk;
using kivpy::Session;
using kivpy::Window;

namespace {

using Fields = std::vector<std::pair<LONG, LONG>>;

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

Fields Walk(const std::shared_ptr<Session>& session, const Window& window)
{
    Fields out;
    auto lock = kivpy::LockLibrary();
    RecordWalk walk(session, window);
    RecordArray record;
    while (walk.Next(record)) {
        LONG count = 0;
        const VARIANT* values = record.Values(&count);
        EXPECT_EQ(count, static_cast<LONG>(session->Items().size()));
        out.emplace_back(values[0].lVal, values[1].lVal);
    }
    return out;
}

Fields Range(LONG segment, LONG first, LONG last)
{
    Fields out;
    for (LONG field = first; field <= last; ++field) out.emplace_back(segment, field);
    return out;
}

class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<Session> OpenLong(bool newTimeFormat)
    {
        const std::string path = dir.Write("long.dat", BuildMirvexFile(LongMirvex(3, 40)).bytes);
        return Session::Open(Wide(path), newTimeFormat, std::nullopt);
    }
    TempDir dir;
};

TEST_F(SessionTest, WindowsOfAMirvexRecordingWithLosses)
{
    const auto session = OpenLong(true);
    ASSERT_EQ(session->Items()[2], u"time_secs");
    struct Case {
        Window window;
        Fields expected;
    };
    Fields wholeFile;
    for (LONG s = 1; s <= 3; ++s) {
        Fields segment = Range(s, 1, 10);
        const Fields rest = Range(s, 13, 42);
        segment.insert(segment.end(), rest.begin(), rest.end());
        wholeFile.insert(wholeFile.end(), segment.begin(), segment.end());
    }
    const std::vector<Case> cases = {
        {{}, wholeFile},
        {{2, 150, 250}, {{2, 9}, {2, 10}, {2, 13}, {2, 14}}},
        {{2, 190, 250}, {{2, 13}, {2, 14}}},
        // From a late field the walk ends at the segment's last record, also in the last segment.
        {{1, 600, std::nullopt}, Range(1, 36, 42)},
        {{3, 600, std::nullopt}, Range(3, 36, 42)},
        {{3, 5000, std::nullopt}, {}},
        {{std::nullopt, std::nullopt, 50}, {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Walk(session, c.window), c.expected);
}

TEST_F(SessionTest, FailuresCarryTheLastErrorText)
{
    try {
        Session::Open(Wide(dir.File("missing.dat")), false, std::nullopt);
        FAIL() << "the open succeeded";
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.Operation(), "OpenFileForReading");
        EXPECT_EQ(failure.Result(), E_FAIL);
        EXPECT_EQ(failure.Text(), u"Cannot open the file. Make sure it exists");
    }
    const auto session = OpenLong(false);
    try {
        Walk(session, Window{4, std::nullopt, std::nullopt});
        FAIL() << "segment 4 was read";
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.Operation(), "GetSegmentInfo");
        EXPECT_EQ(failure.Text(), u"Segment number is out of bounds");
    }
    // The failure leaves the file readable, and a closed file refuses every call.
    EXPECT_EQ(Walk(session, Window{1, std::nullopt, 40}), Fields({{1, 1}}));
    session->Close();
    EXPECT_THROW(session->Header(), std::invalid_argument);
}

TEST_F(SessionTest, AWalkGoesStaleWhenAnotherReadStarts)
{
    const auto session = OpenLong(false);
    auto lock = kivpy::LockLibrary();
    RecordWalk first(session, Window{});
    EXPECT_FALSE(first.Stale());
    RecordWalk second(session, Window{});
    EXPECT_TRUE(first.Stale());
    EXPECT_FALSE(second.Stale());
}

// How a walk takes the records: ReadDataRecord, the block reader record by record, or the
// block reader in runs.
enum class Read { Interface, Records, Runs };

// The window's records as columns.
std::vector<Column> ColumnsOf(const std::shared_ptr<Session>& session, const Window& window, Read how)
{
    auto lock = kivpy::LockLibrary();
    RecordWalk walk(session, window, how == Read::Interface ? kivpy::Route::Interface : kivpy::Route::BlockReader);
    std::vector<Column> columns;
    for (const std::u16string& name : session->Items()) columns.emplace_back(name);
    if (how != Read::Interface) {
        kivpy::RecordColumnSink sink(columns);
        while (how == Read::Runs ? walk.NextRunInto(sink) : walk.NextInto(sink)) {
            EXPECT_FALSE(sink.Mismatch());
            sink.Commit();
        }
        return columns;
    }
    RecordArray record;
    while (walk.Next(record)) {
        LONG count = 0;
        const VARIANT* values = record.Values(&count);
        for (LONG i = 0; i < count; ++i) EXPECT_TRUE(columns[static_cast<size_t>(i)].Stage(values[i]));
        for (Column& column : columns) column.Commit();
    }
    return columns;
}

void ExpectSameColumns(const std::vector<Column>& a, const std::vector<Column>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string item = what + ", item " + std::to_string(i);
        ASSERT_EQ(a[i].Type(), b[i].Type()) << item;
        ASSERT_EQ(a[i].Size(), b[i].Size()) << item;
        const int size = kivpy::ElementSize(a[i].Type());
        if (size > 0) {
            EXPECT_EQ(std::memcmp(a[i].Data(), b[i].Data(), a[i].Size() * static_cast<size_t>(size)), 0) << item;
        } else {
            EXPECT_EQ(a[i].CodePoints(), b[i].CodePoints()) << item;
            EXPECT_EQ(a[i].TextEnds(), b[i].TextEnds()) << item;
        }
    }
}

// What a read of a window gave: its columns, or where it failed.
struct Outcome {
    std::vector<Column> columns;
    std::optional<std::string> operation;
    HRESULT result = S_OK;
    std::u16string text;
};

Outcome OutcomeOf(const std::shared_ptr<Session>& session, const Window& window, Read how)
{
    Outcome out;
    try {
        out.columns = ColumnsOf(session, window, how);
    } catch (const LibraryFailure& failure) {
        out.operation = failure.Operation();
        out.result = failure.Result();
        out.text = failure.Text();
    }
    return out;
}

void ExpectSameOutcome(const Outcome& a, const Outcome& b, const std::string& what)
{
    ASSERT_EQ(a.operation, b.operation) << what;
    if (a.operation) {
        EXPECT_EQ(a.result, b.result) << what;
        EXPECT_TRUE(a.text == b.text) << what;
        return;
    }
    ExpectSameColumns(a.columns, b.columns, what);
}

// A long recording whose stored values go through the VARIANT conversion: a scaled single
// cannot be taken from its bytes.
MirvexPlan WithScaledSingle(MirvexPlan plan)
{
    plan.userItems.push_back({"scaled_single", "VT_R4", "0,5", {}});
    for (MirvexSegment& segment : plan.segments) {
        for (size_t i = 0; i < segment.records.size(); ++i) {
            segment.records[i].values.push_back(0.75 * static_cast<double>(i));
        }
    }
    return plan;
}

TEST_F(SessionTest, TheBlockReaderGivesWhatReadDataRecordGives)
{
    struct File {
        std::string name;
        MirvexPlan plan;
        std::optional<double> rate;
    };
    // A segment-end block read as a record, where the directory counts one record too many.
    MirvexPlan overcounted = LongMirvex(2, 30);
    overcounted.segments[0].numberDataRecords = 31;
    // A block without a record mark inside a segment; the read fails there.
    MirvexPlan unmarked = LongMirvex(2, 3000);
    unmarked.segments[1].records[2500].mark = 0x17;
    // 3,000 records of 31 bytes are read through several fills of the read-ahead buffer,
    // whose ends cut blocks.
    const std::vector<File> files = {{"long.dat", LongMirvex(3, 40), std::nullopt},
                                     {"longer.dat", LongMirvex(2, 3000), std::nullopt},
                                     {"monocular.dat", MonocularRecording(), 59.94},
                                     {"binocular.dat", BinocularRecording(), std::nullopt},
                                     {"converted.dat", WithScaledSingle(LongMirvex(2, 700)), std::nullopt},
                                     {"overcounted.dat", overcounted, std::nullopt},
                                     {"unmarked.dat", unmarked, std::nullopt}};
    const std::vector<Window> windows = {{},
                                         {2, 150, 250},
                                         {1, 600, std::nullopt},
                                         {3, 600, std::nullopt},
                                         {std::nullopt, std::nullopt, 50},
                                         {std::nullopt, 20, std::nullopt},
                                         {std::nullopt, 5000, std::nullopt},
                                         {std::nullopt, 8530, 40000},
                                         {2, std::nullopt, 41690}};
    for (const File& file : files) {
        const std::string path = dir.Write(file.name, BuildMirvexFile(file.plan).bytes);
        for (bool newTimeFormat : {false, true}) {
            const auto session = Session::Open(Wide(path), newTimeFormat, file.rate);
            ASSERT_TRUE(session->HasBlockReader());
            for (const Window& window : windows) {
                if (window.segment && *window.segment > session->SegmentCount()) continue;
                const std::string what = file.name + (newTimeFormat ? " new" : " old") + ", window " +
                                         std::to_string(window.segment.value_or(0)) + "/" +
                                         std::to_string(window.startMs.value_or(-1)) + "/" +
                                         std::to_string(window.endMs.value_or(-1));
                const Outcome expected = OutcomeOf(session, window, Read::Interface);
                const Outcome runs = OutcomeOf(session, window, Read::Runs);
                ExpectSameOutcome(expected, OutcomeOf(session, window, Read::Records), what + ", by record");
                ExpectSameOutcome(expected, runs, what + ", in runs");
                if (!window.segment && !window.startMs && !window.endMs && file.name != "unmarked.dat") {
                    ASSERT_FALSE(runs.operation) << what;
                    EXPECT_GT(runs.columns.front().Size(), 0u) << what;
                }
            }
        }
    }
    // Files of the other formats are read through the interface only.
    VistrelWriter video({true, true});
    video.Header().Samples(VideoRecording(5, 100));
    const std::string csv = dir.Write("video.csv", video.Text());
    EXPECT_FALSE(Session::Open(Wide(csv), false, std::nullopt)->HasBlockReader());
}

TEST_F(SessionTest, ABlockReadFailureCarriesTheLastErrorText)
{
    MirvexPlan plan = LongMirvex(1, 5);
    const std::string path = dir.Write("long.dat", BuildMirvexFile(plan).bytes);
    const auto session = Session::Open(Wide(path), false, std::nullopt);
    auto lock = kivpy::LockLibrary();
    std::vector<Column> columns;
    for (const std::u16string& name : session->Items()) columns.emplace_back(name);
    kivpy::RecordColumnSink sink(columns);
    ASSERT_TRUE(session->TryFindRecord(1, 5, kivpy::Route::BlockReader));
    session->ReadRecordInto(sink);
    sink.Commit();
    // Behind the last record of the last segment lie its end block and the directory.
    try {
        session->ReadRecordInto(sink);
        session->ReadRecordInto(sink);
        FAIL() << "a record was read behind the last one";
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.Operation(), "ReadDataRecord");
        EXPECT_FALSE(failure.Text().empty());
    }
    EXPECT_EQ(columns.front().Size(), 1u);
}

TEST(ColumnTest, ARowThatIsNotCommittedLeavesNoTrace)
{
    Column texts(u"time");
    EXPECT_EQ(texts.Type(), VT_EMPTY);
    EXPECT_TRUE(texts.StageText(u"long text", 9));
    EXPECT_TRUE(texts.StageText(u"ab", 2));  // the staged row is replaced
    texts.Commit();
    EXPECT_TRUE(texts.StageText(u"dropped text", 12));
    EXPECT_FALSE(texts.StageI4(1));
    EXPECT_TRUE(texts.StageText(u"c", 1));
    texts.Commit();
    EXPECT_EQ(texts.Type(), VT_BSTR);
    EXPECT_EQ(texts.CodePoints(), U"abc");
    EXPECT_EQ(texts.TextEnds(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(texts.LongestText(), 2u);

    Column numbers(u"x");
    EXPECT_TRUE(numbers.StageR8(0.5));
    EXPECT_TRUE(numbers.StageR8(1.5));
    numbers.Commit();
    EXPECT_TRUE(numbers.StageR8(9.0));  // staged, never committed
    EXPECT_FALSE(numbers.StageBool(true));
    ASSERT_EQ(numbers.Size(), 1u);
    EXPECT_EQ(*reinterpret_cast<const double*>(numbers.Data()), 1.5);
}

TEST(ColumnTest, TextsBecomeCodePointsAndTypesMustNotChange)
{
    std::vector<char32_t> points(6);
    const char16_t text[] = u"a\U0001F600b\xD800z";
    points.resize(kivpy::PutCodePoints(text, 6, points.data()));
    EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0x1F600, U'b', 0xD800, U'z'}));

    Column texts(VT_BSTR, u"time", 1);
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"12:00");
    EXPECT_TRUE(texts.Append(v));
    SysFreeString(v.bstrVal);
    v.bstrVal = nullptr;  // a null text is an empty one
    EXPECT_TRUE(texts.Append(v));
    EXPECT_EQ(texts.TextEnds(), (std::vector<size_t>{5, 5}));
    EXPECT_EQ(texts.LongestText(), 5u);
    // A column whose first text is empty still takes longer ones after it.
    Column empties(u"time");
    EXPECT_TRUE(empties.StageText(u"", 0));
    empties.Commit();
    EXPECT_TRUE(empties.StageText(u"0123456789abcdefghij", 20));
    empties.Commit();
    EXPECT_EQ(empties.CodePoints(), U"0123456789abcdefghij");
    EXPECT_EQ(empties.TextEnds(), (std::vector<size_t>{0, 20}));

    Column numbers(VT_I2, u"x", 1);
    v.vt = VT_I2;
    for (SHORT value : {-3, 7, 300}) {
        v.iVal = value;
        EXPECT_TRUE(numbers.Append(v));  // grows past its first capacity
    }
    v.vt = VT_I4;
    EXPECT_FALSE(numbers.Append(v));
    ASSERT_EQ(numbers.Size(), 3u);
    const SHORT* stored = reinterpret_cast<const SHORT*>(numbers.Data());
    EXPECT_EQ(std::vector<SHORT>(stored, stored + 3), (std::vector<SHORT>{-3, 7, 300}));
}

TEST(ColumnTest, AColumnKeepsItsValuesAsItOutgrowsTheHeapAndTheRunsAfterIt)
{
    // Grown from one row, the storage moves from the heap to virtual memory at 1 MiB; a run
    // written behind the rows and a text run that is never committed come last.
    Column numbers(u"x");
    const LONG rows = 400000;
    for (LONG i = 0; i < rows; ++i) {
        ASSERT_TRUE(numbers.StageI4(i * 7));
        numbers.Commit();
    }
    EXPECT_EQ(numbers.RunRows(VT_R8, 10), nullptr);
    unsigned char* run = numbers.RunRows(VT_I4, 300000);
    ASSERT_NE(run, nullptr);
    for (LONG i = 0; i < 300000; ++i) std::memcpy(run + 4 * i, &i, 4);
    numbers.CommitRun(300000);
    ASSERT_EQ(numbers.Size(), 700000u);
    std::unique_ptr<kivpy::ColumnStorage> storage = numbers.ReleaseStorage();
    EXPECT_EQ(numbers.Size(), 0u);
    const LONG* values = reinterpret_cast<const LONG*>(storage->Data());
    for (LONG i = 0; i < rows; ++i) ASSERT_EQ(values[i], i * 7) << i;
    for (LONG i = 0; i < 300000; ++i) ASSERT_EQ(values[rows + i], i) << i;

    Column texts(u"time");
    ASSERT_TRUE(texts.StageText(u"ab", 2));
    texts.Commit();
    ASSERT_TRUE(texts.BeginTextRun());
    texts.PutRunText(u"cde", 3);
    texts.PutRunText(u"f", 1);
    texts.CommitRun(2);
    ASSERT_TRUE(texts.BeginTextRun());
    texts.PutRunText(u"never committed", 15);
    EXPECT_EQ(texts.CodePoints(), U"abcdef");
    EXPECT_EQ(texts.TextEnds(), (std::vector<size_t>{2, 5, 6}));
    ASSERT_TRUE(texts.StageText(u"g", 1));
    texts.Commit();
    EXPECT_EQ(texts.CodePoints(), U"abcdefg");
    EXPECT_EQ(texts.TextEnds(), (std::vector<size_t>{2, 5, 6, 7}));
    EXPECT_EQ(texts.LongestText(), 3u);
}

}  // namespace
