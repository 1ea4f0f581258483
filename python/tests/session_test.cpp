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
#include "temp_dir.h"

using kivpy::ColumnTable;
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

Fields Join(const std::vector<Fields>& parts)
{
    Fields out;
    for (const Fields& part : parts) out.insert(out.end(), part.begin(), part.end());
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
        // At 60 Hz: 0.15 s <= (field - 1) / 60 < 0.25 s holds fields 10 to 15, of which 11 and 12 are lost.
        {{2, 150, 250}, {{2, 10}, {2, 13}, {2, 14}, {2, 15}}},
        // A window that opens in lost fields begins at the first record behind them.
        {{2, 190, 250}, {{2, 13}, {2, 14}, {2, 15}}},
        {{2, 175, 200}, {}},
        // An end exactly on a record's time leaves that record out.
        {{2, 0, 50}, {{2, 1}, {2, 2}, {2, 3}}},
        // From a late field the walk ends at the segment's last record, also in the last segment.
        {{1, 600, std::nullopt}, Range(1, 37, 42)},
        {{3, 600, std::nullopt}, Range(3, 37, 42)},
        {{3, 5000, std::nullopt}, {}},
        {{std::nullopt, std::nullopt, 50}, Join({Range(1, 1, 3), Range(2, 1, 3), Range(3, 1, 3)})},
    };
    for (const Case& c : cases) EXPECT_EQ(Walk(session, c.window), c.expected);
}

TEST_F(SessionTest, FailuresCarryTheLastErrorText)
{
    try {
        Session::Open(Wide(dir.File("missing.dat")), false, std::nullopt);
        FAIL() << "the open succeeded";
    } catch (const kivclient::Failure& failure) {
        EXPECT_EQ(failure.Context().operation, "OpenFileForReading");
        EXPECT_EQ(failure.Context().hresult, E_FAIL);
        EXPECT_EQ(failure.Context().reason, u"Cannot open the file. Make sure it exists");
    }
    const auto session = OpenLong(false);
    try {
        Walk(session, Window{4, std::nullopt, std::nullopt});
        FAIL() << "segment 4 was read";
    } catch (const kivclient::Failure& failure) {
        EXPECT_EQ(failure.Context().operation, "GetSegmentInfo");
        EXPECT_EQ(failure.Context().reason, u"Segment number is out of bounds");
    }
    // The failure leaves the file readable, and a closed file refuses every call.
    EXPECT_EQ(Walk(session, Window{1, std::nullopt, 40}), Range(1, 1, 3));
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

// One value of a read as the record array holds it; a Boolean as true or false.
struct Cell {
    VARTYPE vt = VT_EMPTY;
    uint64_t bits = 0;
    std::u16string text;
    bool operator==(const Cell& other) const { return vt == other.vt && bits == other.bits && text == other.text; }
};
using Table = std::vector<std::vector<Cell>>;  // rows of cells

Cell CellOf(const VARIANT& v)
{
    Cell cell;
    cell.vt = v.vt;
    if (v.vt == VT_BSTR) {
        cell.text = kivpy::TextOf(v.bstrVal);
    } else if (v.vt == VT_BOOL) {
        cell.bits = v.boolVal != VARIANT_FALSE ? 1 : 0;
    } else {
        std::memcpy(&cell.bits, &v.llVal, BulkRowBytes(v.vt));
    }
    return cell;
}

// The rows of a column table, read back from the storage it hands out.
Table TableOf(ColumnTable& table)
{
    Table rows(table.Size(), std::vector<Cell>(table.Count()));
    for (size_t i = 0; i < table.Count(); ++i) {
        const VARTYPE vt = table.Type(i);
        size_t width = 0;
        std::unique_ptr<kivpy::ColumnStorage> storage = table.Release(i, &width);
        for (size_t r = 0; r < rows.size(); ++r) {
            Cell& cell = rows[r][i];
            cell.vt = vt;
            if (vt == VT_BSTR) {
                const char32_t* points = reinterpret_cast<const char32_t*>(storage->Data()) + r * width;
                for (size_t k = 0; k < width && points[k] != 0; ++k) cell.text += static_cast<char16_t>(points[k]);
            } else {
                const size_t size = BulkRowBytes(vt);
                std::memcpy(&cell.bits, storage->Data() + r * size, size);
            }
        }
    }
    return rows;
}

// The window's records through ReadDataRecord, or through the bulk read on some threads.
Table TableOf(const std::shared_ptr<Session>& session, const Window& window, unsigned threads)
{
    auto lock = kivpy::LockLibrary();
    RecordWalk walk(session, window);
    Table rows;
    if (threads == 0) {
        RecordArray record;
        while (walk.Next(record)) {
            LONG count = 0;
            const VARIANT* values = record.Values(&count);
            rows.emplace_back();
            for (LONG i = 0; i < count; ++i) rows.back().push_back(CellOf(values[i]));
        }
        return rows;
    }
    ColumnTable table(session->Items(), 0, kivpy::TextForm::CodePoints);
    // Small pieces, so that a read goes on from where the one before it stopped.
    walk.ReadAllInto(table, threads, 700, [] {});
    return TableOf(table);
}

// What a read of a window gave: its rows, or where it failed.
struct Outcome {
    Table rows;
    std::optional<std::string> operation;
    HRESULT result = S_OK;
    std::u16string text;
};

Outcome OutcomeOf(const std::shared_ptr<Session>& session, const Window& window, unsigned threads)
{
    Outcome out;
    try {
        out.rows = TableOf(session, window, threads);
    } catch (const kivclient::Failure& failure) {
        out.operation = failure.Context().operation;
        out.result = failure.Context().hresult;
        out.text = failure.Context().reason;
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
    ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
    for (size_t r = 0; r < a.rows.size(); ++r) ASSERT_TRUE(a.rows[r] == b.rows[r]) << what << ", row " << r;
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

TEST_F(SessionTest, TheBulkReadGivesWhatReadDataRecordGives)
{
    struct File {
        std::string name;
        std::string bytes;
        std::optional<double> rate;
    };
    const auto mirvex = [](const MirvexPlan& plan) {
        const auto bytes = BuildMirvexFile(plan).bytes;
        return std::string(bytes.begin(), bytes.end());
    };
    // A segment-end block read as a record, where the directory counts one record too many.
    MirvexPlan overcounted = LongMirvex(2, 30);
    overcounted.segments[0].numberDataRecords = 31;
    // A block without a record mark inside a segment; the read fails there.
    MirvexPlan unmarked = LongMirvex(2, 3000);
    unmarked.segments[1].records[2500].mark = 0x17;
    VistrelWriter video({true, true});
    video.Header().Samples(VideoRecording(5, 100));
    // 3,000 records of 31 bytes are read through several fills of the read-ahead buffer,
    // whose ends cut blocks.
    const std::vector<File> files = {{"long.dat", mirvex(LongMirvex(3, 40)), std::nullopt},
                                     {"longer.dat", mirvex(LongMirvex(2, 3000)), std::nullopt},
                                     {"monocular.dat", mirvex(MonocularRecording()), 59.94},
                                     {"binocular.dat", mirvex(BinocularRecording()), std::nullopt},
                                     {"converted.dat", mirvex(WithScaledSingle(LongMirvex(2, 700))), std::nullopt},
                                     {"overcounted.dat", mirvex(overcounted), std::nullopt},
                                     {"unmarked.dat", mirvex(unmarked), std::nullopt},
                                     {"video.csv", video.Text(), 29.97}};
    const std::vector<Window> windows = {{},
                                         {2, 150, 250},
                                         {1, 600, std::nullopt},
                                         {1, 1000, 3000},
                                         {3, 600, std::nullopt},
                                         {std::nullopt, std::nullopt, 50},
                                         {std::nullopt, 20, std::nullopt},
                                         {std::nullopt, 5000, std::nullopt},
                                         {std::nullopt, 8530, 40000},
                                         {2, std::nullopt, 41690}};
    for (const File& file : files) {
        const std::string path = dir.Write(file.name, file.bytes);
        for (bool newTimeFormat : {false, true}) {
            const auto session = Session::Open(Wide(path), newTimeFormat, file.rate);
            for (const Window& window : windows) {
                if (window.segment && *window.segment > session->SegmentCount()) continue;
                const std::string what = file.name + (newTimeFormat ? " new" : " old") + ", window " +
                                         std::to_string(window.segment.value_or(0)) + "/" +
                                         std::to_string(window.startMs.value_or(-1)) + "/" +
                                         std::to_string(window.endMs.value_or(-1));
                const Outcome expected = OutcomeOf(session, window, 0);
                const Outcome bulk = OutcomeOf(session, window, 1);
                ExpectSameOutcome(expected, bulk, what + ", bulk");
                ExpectSameOutcome(expected, OutcomeOf(session, window, 3), what + ", on 3 threads");
                if (!window.segment && !window.startMs && !window.endMs && file.name != "unmarked.dat") {
                    ASSERT_FALSE(bulk.operation) << what;
                    EXPECT_GT(bulk.rows.size(), 0u) << what;
                }
            }
        }
    }
}

TEST_F(SessionTest, ABulkReadFailureCarriesTheLastErrorText)
{
    MirvexPlan plan = LongMirvex(2, 30);
    plan.segments[1].records[7].mark = 0x17;
    const std::string path = dir.Write("unmarked.dat", BuildMirvexFile(plan).bytes);
    const auto session = Session::Open(Wide(path), false, std::nullopt);
    auto lock = kivpy::LockLibrary();
    RecordWalk walk(session, Window{});
    ColumnTable table(session->Items(), 0, kivpy::TextForm::CodePoints);
    try {
        walk.ReadAllInto(table, 1, 1000, [] {});
        FAIL() << "the block without a mark was read";
    } catch (const kivclient::Failure& failure) {
        EXPECT_EQ(failure.Context().operation, "ReadDataRecord");
        EXPECT_EQ(failure.Context().reason, u"Error reading the record: illegal file format");
    }
    // The records before it are in the table: segment 1, and segment 2 up to the block.
    EXPECT_EQ(table.Size(), 30u + 7u);
}

// Ctrl-C is looked at before every segment, so a read of segments shorter than one run stops
// too: here the look before the second segment stops it, with the first segment's rows kept.
TEST_F(SessionTest, ABulkReadLooksForAStopBeforeEverySegment)
{
    const std::string path = dir.Write("short_segments.dat", BuildMirvexFile(LongMirvex(3, 30)).bytes);
    const auto session = Session::Open(Wide(path), false, std::nullopt);
    auto lock = kivpy::LockLibrary();
    RecordWalk walk(session, Window{});
    ColumnTable table(session->Items(), 0, kivpy::TextForm::CodePoints);
    int looks = 0;
    struct Stopped {};
    EXPECT_THROW(walk.ReadAllInto(table, 1, 1000,
                                  [&] {
                                      if (++looks == 2) throw Stopped{};
                                  }),
                 Stopped);
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(table.Size(), 30u);
}

TEST(ColumnTableTest, RowsThatAreNotCommittedLeaveNoTrace)
{
    ColumnTable table({u"x", u"time"}, 1, kivpy::TextForm::CodePoints);
    const VARTYPE types[] = {VT_R8, VT_BSTR};
    ASSERT_EQ(table.Reserve(types, 2, 3, 4), S_OK);
    for (size_t r = 0; r < 3; ++r) {
        PutRow(table.Rows(0), r, 0.5 + static_cast<double>(r));
        table.PutText(1, r, u"abcd", 4 - r);
    }
    table.Commit(2);
    // The third row is dropped by the next reservation, which also widens the texts' cells.
    ASSERT_EQ(table.Reserve(types, 2, 1, 6), S_OK);
    PutRow(table.Rows(0), 0, 9.0);
    table.PutText(1, 0, u"\U0001F600z", 3);
    table.Commit(1);
    // A text longer than every one before widens the cells of the rows committed already.
    ASSERT_EQ(table.Reserve(types, 2, 2, 8), S_OK);
    PutRow(table.Rows(0), 0, 7.0);
    PutRow(table.Rows(0), 1, 8.0);
    table.PutText(1, 0, u"abcdefgh", 8);
    table.PutText(1, 1, u"x", 1);
    table.Commit(2);
    ASSERT_EQ(table.Size(), 5u);
    const Table rows = TableOf(table);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3][1].text, u"abcdefgh");
    EXPECT_EQ(rows[4][1].text, u"x");
    EXPECT_EQ(rows[1][0].bits, [] { double v = 1.5; uint64_t b = 0; std::memcpy(&b, &v, 8); return b; }());
    EXPECT_EQ(rows[0][1].text, u"abcd");
    EXPECT_EQ(rows[1][1].text, u"abc");
    // A code point beyond 16 bits is one code point of the cell.
    EXPECT_EQ(rows[2][1].text, std::u16string(1, static_cast<char16_t>(0xF600)) + u"z");

    // The types are fixed by the first reservation; a type without a column is refused.
    const VARTYPE other[] = {VT_I4, VT_BSTR};
    EXPECT_EQ(table.Reserve(other, 2, 1, 4), DISP_E_TYPEMISMATCH);
    ColumnTable dates({u"when"}, 0, kivpy::TextForm::CodePoints);
    const VARTYPE date[] = {VT_DATE};
    EXPECT_EQ(dates.Reserve(date, 1, 1, 0), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(dates.Mismatch());
    EXPECT_EQ(dates.MismatchType(), VT_DATE);
}

TEST(ColumnTableTest, TextsAsBytesAndCellsAsWideAsTheLongestText)
{
    ColumnTable table({u"time"}, 0, kivpy::TextForm::Bytes);
    const VARTYPE types[] = {VT_BSTR};
    ASSERT_EQ(table.Reserve(types, 1, 3, 13), S_OK);
    table.PutText(0, 0, u"00:01", 5);
    table.PutText(0, 1, u"", 0);
    table.PutText(0, 2, u"12:00:01", 8);
    table.Commit(3);
    EXPECT_FALSE(table.NotAscii(0));
    size_t width = 0;
    std::unique_ptr<kivpy::ColumnStorage> storage = table.Release(0, &width);
    ASSERT_EQ(width, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage->Data()), 24),
              std::string("00:01\0\0\0\0\0\0\0\0\0\0\0" "12:00:01", 24));

    ColumnTable accented({u"time"}, 0, kivpy::TextForm::Bytes);
    ASSERT_EQ(accented.Reserve(types, 1, 1, 13), S_OK);
    accented.PutText(0, 0, u"caf\u00e9", 4);
    accented.Commit(1);
    EXPECT_TRUE(accented.NotAscii(0));
}

TEST(ColumnTableTest, AColumnKeepsItsValuesAsItOutgrowsTheHeap)
{
    // Grown from one row, the storage moves from the heap to virtual memory at 1 MiB.
    ColumnTable table({u"x"}, 1, kivpy::TextForm::CodePoints);
    const VARTYPE types[] = {VT_I4};
    LONG next = 0;
    for (size_t step : {1u, 1u, 5u, 1000u, 300000u, 400000u}) {
        ASSERT_EQ(table.Reserve(types, 1, step, 0), S_OK);
        for (size_t r = 0; r < step; ++r) PutRow(table.Rows(0), r, static_cast<LONG>(next++ * 7));
        table.Commit(step);
    }
    ASSERT_EQ(table.Size(), static_cast<size_t>(next));
    size_t width = 0;
    std::unique_ptr<kivpy::ColumnStorage> storage = table.Release(0, &width);
    const LONG* values = reinterpret_cast<const LONG*>(storage->Data());
    for (LONG i = 0; i < next; ++i) ASSERT_EQ(values[i], i * 7) << i;
}

TEST(ColumnTableTest, CodePointsOfUtf16)
{
    std::vector<char32_t> points(6);
    const char16_t text[] = u"a\U0001F600b\xD800z";
    points.resize(kivpy::PutCodePoints(text, 6, points.data()));
    EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0x1F600, U'b', 0xD800, U'z'}));
}

}  // namespace
