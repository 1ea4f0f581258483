// The rate grid and the events of the client layer on recordings whose losses, frame jumps,
// marks and external data changes the fixture writers planned: read through the file object as
// every client reads, compared whole with the plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "column_read.h"
#include "kiv_client.h"
#include "lossy_recordings.h"
#include "rate_grid.h"
#include "record_window.h"
#include "recording.h"
#include "recording_events.h"
#include "temp_dir.h"

namespace {

using kivclient::GridLayout;
using kivclient::LostFill;
using kivclient::RateGrid;

// Builds recordings with planned losses, opens them through the client layer and checks two ways
// of laying their records on a grid with one row per video field. ReadGrid walks the records
// itself and fills a RateGrid, while GridRowsOf asks ReadColumns for the same grid with lost rows,
// and the tests set both against the loss plan, against each other and against twin recordings
// that lost nothing. The event tests read the same files through ReadEvents and ReadEventTable and
// compare short text descriptions. A Lossy entry joins a file's bytes to its plan and rate, and
// several tests pick entries by position, so the order that LossyFiles returns matters.
struct Lossy {
    std::string name;
    std::string bytes;
    LossPlan plan;
    // Fields per second, the divisor that turns a loss into seconds: two lost frames last 2/30 s
    // in the Vistrel file, four lost fields 4/60 s in the others.
    double rate;
};

// The order is relied on elsewhere: 0 and 1 are the Zaltor files, 2 is Mirvex and 3 is Vistrel.
// CompleteTwins returns its files in the same order, so a new entry belongs at the end and needs a
// twin there.
std::vector<Lossy> LossyFiles()
{
    auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    VistrelWriter vistrel({true, true});
    vistrel.Header().Samples(JumpyVistrel());
    return {
        {"lossy.eyd", text(BuildZaltorFile(LossyZaltor(false)).bytes), LossyZaltorPlan(), 60},
        {"lossy_binocular.eyd", text(BuildZaltorFile(LossyZaltor(true)).bytes), LossyZaltorPlan(), 60},
        {"lossy.dat", text(BuildMirvexFile(LossyMirvex()).bytes), LossyMirvexPlan(), 60},
        {"lossy.csv", vistrel.Text(), JumpyVistrelPlan(), 30},
    };
}

// One open file through the client layer.
class Opened {
public:
    Opened(const std::string& path, bool newTimeFormat = false, std::optional<double> rate = std::nullopt)
        : m_recording(m_client.get(), Utf16(path), kivclient::OpenOptions{newTimeFormat, rate})
    {
    }
    kivclient::Recording& Recording() { return m_recording; }

private:
    // Declared before m_recording because members are built in declaration order and destroyed in
    // reverse: the recording is constructed from m_client.get() and has to be gone before the
    // client is.
    KivClient m_client;
    kivclient::Recording m_recording;
};

// Every record of the file: its grid place and recording time, put on a grid.
struct Read {
    // Holds a default clock just so that Read can be constructed; ReadGrid replaces the whole grid
    // once it has the clock of the file.
    RateGrid grid{kivclient::GridClock{}};
    std::vector<std::vector<double>> numbers;  // per item, the numeric values of the records read
};

// Works in two steps. The walk stores each record's segment, number, field and skip count along
// with its numeric values; afterwards the times are worked out and the records are placed on the
// grid. The default window reads the whole file.
Read ReadGrid(kivclient::Recording& recording, const kivclient::Window& window = kivclient::Window{})
{
    kivclient::TimeBase base(recording);
    const GridLayout layout = GridLayout::For(recording.Items(), recording.CarriesField(), base.SkipItem());
    struct Row {
        LONG segment;
        int64_t number, field, skip;
    };
    std::vector<Row> rows;
    Read read;
    read.numbers.resize(recording.Items().size());
    kivclient::RecordWalk walk(recording, window);
    while (walk.Next()) {
        const VARIANT* values = walk.Values();
        // The record number stands in for the field at first. It stays so for files that carry
        // their field, and is replaced two lines below by the value of the layout's field item for
        // the others, such as the frame number of a Vistrel file.
        Row row{walk.Segment(), walk.Number(), walk.Number(), 0};
        // A negative SkipItem means that the file has no item counting skipped fields, and the
        // skip then stays 0.
        if (base.SkipItem() >= 0) row.skip = kivclient::IntegerOf(values[base.SkipItem()]).value_or(0);
        if (!recording.CarriesField()) row.field = kivclient::IntegerOf(values[layout.fieldItem]).value_or(0);
        rows.push_back(row);
        for (size_t i = 0; i < read.numbers.size(); ++i) {
            // Floating values are taken as they are. Everything else goes through IntegerOf, and a
            // value that has no integer reading is stored as 0, so that each item keeps one number
            // per record and the indexes of all items agree.
            const VARIANT& v = values[i];
            read.numbers[i].push_back(v.vt == VT_R8   ? v.dblVal
                                      : v.vt == VT_R4 ? v.fltVal
                                                      : static_cast<double>(kivclient::IntegerOf(v).value_or(0)));
        }
    }
    std::vector<double> times;
    for (const Row& row : rows) {
        // times.size() is the index of the current row, since one time is added per row. Where the
        // file has an item with the recording time, that value is used; otherwise the time base
        // computes it from segment, number and skip, row by row in read order.
        times.push_back(base.Item() >= 0 ? read.numbers[base.Item()][times.size()]
                                         : base.Next(row.segment, row.number, row.skip));
    }
    // The clock is fetched after the loop above, when the time base has gone through the rows.
    read.grid = RateGrid(base.Clock());
    kivclient::GridPlacer placer(layout);
    for (size_t r = 0; r < rows.size(); ++r) {
        // Rows go in by read order, the index into times and into numbers alike, so stored row r
        // of the grid is record r of the read.
        read.grid.Add(rows[r].segment, placer.Place(rows[r].segment, rows[r].field, rows[r].skip), times[r]);
    }
    return read;
}

TEST(RateGridTest, LostIntervalsAndRowsFollowThePlan)
{
    // Created before any file is opened, so it is destroyed after the Opened objects, which close
    // their files first.
    TempDir dir;
    for (const Lossy& file : LossyFiles()) {
        SCOPED_TRACE(file.name);
        Opened opened(dir.Write(file.name, file.bytes));
        const Read read = ReadGrid(opened.Recording());
        // The stored record before each loss, counted over the whole read.
        std::vector<std::pair<LONG, int64_t>> want;  // (segment, fields), in order
        std::vector<size_t> before;
        // Counts the stored records of the segments already handled. After the loop it is the
        // number of stored records of the whole file, which the checks below use.
        size_t first = 0;
        int64_t total = 0;
        for (size_t s = 0; s < file.plan.recordsPerSegment.size(); ++s) {
            for (const PlannedLoss& loss : file.plan.losses) {
                // The plan numbers its segments from 1, while s counts from 0.
                if (loss.segment != static_cast<int>(s + 1)) continue;
                want.emplace_back(loss.segment, loss.fields);
                // afterRecord counts from 0 within its segment, so the sum is the index of the
                // record before the loss in the whole read. With 18 records in segment 1, a loss
                // after record 3 of segment 2 gives 18 + 3 = 21.
                before.push_back(first + static_cast<size_t>(loss.afterRecord));
                total += loss.fields;
            }
            first += static_cast<size_t>(file.plan.recordsPerSegment[s]);
        }
        ASSERT_EQ(read.grid.StoredRows(), first);
        // Has to stop the test on a mismatch, because the loop below indexes Lost() by the planned
        // count.
        ASSERT_EQ(read.grid.Lost().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const kivclient::LostInterval& lost = read.grid.Lost()[i];
            EXPECT_EQ(lost.segment, want[i].first);
            EXPECT_EQ(lost.fields, want[i].second);
            EXPECT_EQ(lost.before, before[i]);
            EXPECT_DOUBLE_EQ(lost.duration, static_cast<double>(lost.fields) / file.rate);
        }
        const std::vector<int64_t> sources = read.grid.Sources();
        // One grid row for each stored record and one for each lost field.
        ASSERT_EQ(sources.size(), first + static_cast<size_t>(total));
        // Stored rows in order, each loss's rows right behind the record before it.
        std::vector<int64_t> expected;
        size_t next = 0;
        for (size_t i = 0; i < first; ++i) {
            expected.push_back(static_cast<int64_t>(i));
            // A lost row has the source -1. The loss index moves on when its record is met, once
            // per record, so the plan must list the losses of a segment in rising order with no
            // two after the same record.
            if (next < before.size() && before[next] == i) expected.insert(expected.end(), want[next++].second, -1);
        }
        EXPECT_EQ(sources, expected);
    }
}

TEST(RateGridTest, LostRowsOfAMirvexFileCarryTheirFieldsAndTimes)
{
    TempDir dir;
    const std::string path = dir.Write("lossy.dat", BuildMirvexFile(LossyMirvex()).bytes);
    Opened opened(path);
    const Read read = ReadGrid(opened.Recording());
    // The arguments say that the file carries its field and has no skip item.
    const GridLayout layout = GridLayout::For(opened.Recording().Items(), true, -1);
    const std::vector<double> fields = read.grid.Expand(layout.fill[1], read.numbers[1].data());
    const std::vector<double> segments = read.grid.Expand(layout.fill[0], read.numbers[0].data());
    const std::vector<double> total = read.grid.Expand(layout.fill[layout.totalSecsItem], read.numbers[layout.totalSecsItem].data());
    // The starts of the three segments in fields of 1/60 s, giving 2 s, 15 s and 40 s.
    const double starts[3] = {120.0 / 60, 900.0 / 60, 2400.0 / 60};
    std::vector<double> want;
    for (size_t r = 0; r < fields.size(); ++r) {
        const int segment = static_cast<int>(segments[r]);
        // Starts again from 0 where the segment changes, so the check below demands that each
        // segment counts 1, 2, 3 and so on without a gap, through stored and lost rows alike.
        const int64_t previous = r == 0 || segments[r - 1] != segments[r] ? 0 : static_cast<int64_t>(fields[r - 1]);
        EXPECT_EQ(fields[r], previous + 1) << r;
        // Field 1 lies at the segment start, hence the minus 1: field 7 of segment 1 is at 2 +
        // 6/60 = 2.1 s.
        EXPECT_NEAR(total[r], starts[segment - 1] + (fields[r] - 1) / 60, 1e-9) << r;
    }
    // Every item that a lost row does not fill is NaN there.
    const std::vector<double> pupil = read.grid.Expand(LostFill::Missing, read.numbers[5].data());
    const std::vector<int64_t> sources = read.grid.Sources();
    // Checked in both directions: a lost row must be NaN, and a stored row must not be.
    for (size_t r = 0; r < pupil.size(); ++r) EXPECT_EQ(std::isnan(pupil[r]), sources[r] < 0) << r;
    // The time texts of the lost rows, as the columns of a lost="nan" read give them.
    kivclient::ColumnReadOptions options;
    // With this set the columns have a row for each grid row, so row r here is row r of sources.
    options.lostRows = true;
    const kivclient::ColumnsRead columns = kivclient::ReadColumns(opened.Recording(), kivclient::Window{}, options);
    const int time = static_cast<int>(std::find(opened.Recording().Items().begin(), opened.Recording().Items().end(),
                                                std::u16string(u"time")) -
                                      opened.Recording().Items().begin());
    std::vector<std::string> texts;
    for (size_t r = 0; r < sources.size(); ++r) {
        if (sources[r] < 0) texts.push_back(Utf8(columns.columns[static_cast<size_t>(time)].texts[r]));
    }
    // Three lost fields in segment 1 and five in segment 3, so index 3 is the first one of segment
    // 3.
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], " 0:00:02.100");  // segment 1, field 7
    // The fifth field is four steps after the segment start: 40 + 4/60 = 40.0667 s, rounded to
    // milliseconds.
    EXPECT_EQ(texts[3], " 0:00:40.067");  // segment 3, field 5
}

// The last argument of For is the index of the skip item. Both of the first two lists contain
// overtime_count, but the first passes its index 5 and the second passes -1. With a skip item
// video_field_# stays Missing in a lost row; without one it goes up by a step per field.
TEST(RateGridTest, HowLostRowsFillEachItem)
{
    auto names = [](const std::vector<const char16_t*>& list) {
        std::vector<std::u16string> out;
        for (const char16_t* name : list) out.emplace_back(name);
        return out;
    };
    using F = LostFill;
    // Zaltor, old time format: the record number stays missing.
    EXPECT_EQ(GridLayout::For(names({u"segment", u"video_field_#", u"time", u"total_secs", u"pupil_recogn",
                                     u"overtime_count", u"horz_gaze_coord"}),
                              true, 5)
                  .fill,
              (std::vector<F>{F::Segment, F::Missing, F::TimeText, F::SegmentTime, F::Missing, F::Missing, F::Missing}));
    // Mirvex, new time format.
    EXPECT_EQ(GridLayout::For(names({u"segment", u"video_field_#", u"time_secs", u"pupil_recogn", u"hdtrk_enabled",
                                     u"overtime_count", u"XDAT"}),
                              true, -1)
                  .fill,
              (std::vector<F>{F::Segment, F::Step, F::FieldTime, F::Missing, F::Missing, F::Missing, F::Missing}));
    // Vistrel.
    EXPECT_EQ(GridLayout::For(names({u"sample", u"time_secs", u"frame", u"time_stamp", u"horz_gaze_coord"}), false, -1)
                  .fill,
              (std::vector<F>{F::Step, F::StampTime, F::Step, F::StampText, F::Missing}));
    // 3725.256 s is 1 h, 2 min and 5.256 s. The stamp text rounds the fraction to hundredths, 26,
    // and pads the hours with a zero; the time text has milliseconds and pads the hours with a
    // space.
    EXPECT_EQ(Utf8(kivclient::StampTextOf(3725.256)), "01:02:05:26");
    EXPECT_EQ(Utf8(kivclient::TimeTextOf(3725.5)), " 1:02:05.500");
}

// Declared ahead because the next test calls it before its definition.
std::vector<std::vector<std::string>> GridRowsOf(kivclient::Recording& recording);

TEST(RateGridTest, AFrameNumberThatJumpsTooFarGivesNoRowsButItsInterval)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(4, 1);
    samples[2].frame = 2000000000;  // damaged
    samples[3].frame = 5;           // falls back: no loss
    VistrelWriter writer;
    writer.Header().Samples(samples);
    TempDir dir;
    Opened opened(dir.Write("jump.csv", writer.Text()));
    const Read read = ReadGrid(opened.Recording());
    ASSERT_EQ(read.grid.Lost().size(), 1u);
    // The damaged frame follows frame 2, so the first missing frame is 3 and 2000000000 - 3 frames
    // lie between the two.
    EXPECT_EQ(read.grid.Lost()[0].fields, 2000000000 - 3);
    // The interval is a single entry and can be kept, but a row per lost frame would mean some two
    // billion rows. The grid refuses this with length_error when rows are asked for, and
    // ReadColumns reports it as a Failure.
    EXPECT_THROW(read.grid.Sources(), std::length_error);
    EXPECT_THROW(read.grid.Times(), std::length_error);
    EXPECT_THROW(GridRowsOf(opened.Recording()), kivclient::Failure);
    const kivclient::EventsRead events = kivclient::ReadEvents(opened.Recording(), kivclient::Window{}, false);
    size_t lost = 0;
    // Adds 1 for each event of kind "lost". The event read needs no grid rows, so the huge loss is
    // still reported there, once.
    for (const kivclient::Event& event : events.events) lost += event.kind == "lost";
    EXPECT_EQ(lost, 1u);
}

// Every grid row of a file as the columns of a lost="nan" read give it, each value described
// as a VARIANT of its item's type ("I4 7"), a missing one as "EMPTY".
std::vector<std::vector<std::string>> GridRowsOf(kivclient::Recording& recording)
{
    kivclient::ColumnReadOptions options;
    options.lostRows = true;
    const kivclient::ColumnsRead read = kivclient::ReadColumns(recording, kivclient::Window{}, options);
    std::vector<std::vector<std::string>> out(read.rows);
    for (size_t r = 0; r < read.rows; ++r) {
        for (const kivclient::ItemColumn& column : read.columns) {
            // The missing flag decides, not the number or text in the slot, so an absent value
            // cannot be mistaken for a real one.
            if (column.missing[r] != 0) {
                out[r].push_back("EMPTY");
                continue;
            }
            VARIANT value;
            VariantInit(&value);
            value.vt = column.vt;
            // Columns hold numbers as double. The integer types here have at most 32 bits and fit
            // a double exactly, so casting back gives the original value. The union member written
            // must be the one that vt names.
            switch (column.vt) {
            case VT_I4: value.lVal = static_cast<LONG>(column.numbers[r]); break;
            case VT_UI4: value.ulVal = static_cast<ULONG>(column.numbers[r]); break;
            case VT_I2: value.iVal = static_cast<SHORT>(column.numbers[r]); break;
            case VT_UI2: value.uiVal = static_cast<USHORT>(column.numbers[r]); break;
            case VT_I1: value.cVal = static_cast<CHAR>(column.numbers[r]); break;
            case VT_UI1: value.bVal = static_cast<BYTE>(column.numbers[r]); break;
            case VT_R4: value.fltVal = static_cast<float>(column.numbers[r]); break;
            case VT_R8: value.dblVal = column.numbers[r]; break;
            // VARIANT_TRUE is -1, so the 1 of the column cannot be cast straight into boolVal.
            case VT_BOOL: value.boolVal = column.numbers[r] != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
            case VT_BSTR:
                // Allocated with an explicit length, and freed by the VariantClear below after the
                // value has been described.
                value.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(column.texts[r].data()),
                                                  static_cast<UINT>(column.texts[r].size()));
                break;
            default: value.vt = VT_EMPTY;
            }
            out[r].push_back(DescribeVariant(value));
            VariantClear(&value);
        }
    }
    return out;
}

// Compares two separate routes to the same grid: the finished columns of ReadColumns, and the
// records placed by ReadGrid and expanded here item by item under the fill rules of the layout.
TEST(GridColumnsTest, EveryColumnOnTheGridAsTheRulesFillIt)
{
    TempDir dir;
    for (const Lossy& file : LossyFiles()) {
        for (const bool newTimeFormat : {false, true}) {
            SCOPED_TRACE(file.name + (newTimeFormat ? " new" : " old"));
            Opened opened(dir.Write(file.name, file.bytes), newTimeFormat);
            const std::vector<std::vector<std::string>> rows = GridRowsOf(opened.Recording());
            const Read read = ReadGrid(opened.Recording());
            const std::vector<int64_t> sources = read.grid.Sources();
            ASSERT_EQ(rows.size(), sources.size());
            kivclient::TimeBase base(opened.Recording());
            const GridLayout layout =
                GridLayout::For(opened.Recording().Items(), opened.Recording().CarriesField(), base.SkipItem());
            for (size_t item = 0; item < layout.fill.size(); ++item) {
                const std::vector<double> column = read.grid.Expand(layout.fill[item], read.numbers[item].data());
                for (size_t r = 0; r < rows.size(); ++r) {
                    const std::string& value = rows[r][item];
                    if (std::isnan(column[r])) {
                        // Missing, or a text (a stored one, or made for a lost row from its basis).
                        EXPECT_TRUE(value == "EMPTY" || value.rfind("BSTR", 0) == 0) << r << " " << item << " " << value;
                        // A value is absent exactly where the row is lost and the item has no
                        // basis. A time text has another item as its basis, so it can be made even
                        // for a lost row.
                        EXPECT_EQ(value == "EMPTY", sources[r] < 0 && layout.BasisOf(item) < 0) << r << " " << item;
                    } else {
                        // Skips the type name, so "I4 7" leaves "7". Booleans are described in
                        // words and have to be turned into 1 or 0 before std::stod could see them.
                        const std::string text = value.substr(value.find(' ') + 1);
                        const double number = text == "true" ? 1.0 : text == "false" ? 0.0 : std::stod(text);
                        // The tolerance grows with the value above 1 and is a fixed 1e-6 below it:
                        // 0.002 for a value of 2000, 1e-6 for 0.1.
                        EXPECT_NEAR(number, column[r], 1e-6 * std::max(1.0, std::fabs(column[r]))) << r << " " << item;
                    }
                }
            }
        }
    }
}

TEST(GridColumnsTest, LostRowsOfEachFormat)
{
    TempDir dir;
    const std::vector<Lossy> files = LossyFiles();
    // (file, time format, grid row): the row whole.
    struct Case {
        // Index into LossyFiles.
        size_t file;
        bool newTimeFormat;
        size_t row;
        std::vector<std::string> values;
    };
    // Rows count from 0. Row 7 of the Zaltor file lies 7/60 s after 10 s, at 10.11667; field 7 of
    // the Mirvex file lies 6/60 = 0.1 s into its segment; frame 106 is six frames after frame 100,
    // at 6/30 = 0.2 s.
    const std::vector<Case> cases = {
        // Zaltor, segment 1, the first of the three fields lost after record 7.
        {0, false, 7, {"I4 1", "EMPTY", "BSTR  0:00:10.117", "R8 10.116666666666667", "EMPTY", "EMPTY", "EMPTY", "EMPTY",
                       "EMPTY", "EMPTY", "EMPTY", "EMPTY"}},
        // Mirvex, segment 1, field 7 (lost), new time format.
        {2, true, 6, {"I4 1", "I4 7", "R8 0.1", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY",
                      "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY"}},
        // Vistrel, frame 106 (the second of the two lost after frame 104).
        {3, false, 6, {"I4 7", "R8 0.2", "I4 106", "BSTR 00:00:00:20", "EMPTY", "EMPTY", "EMPTY",
                       "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY", "EMPTY"}},
    };
    for (const Case& c : cases) {
        const Lossy& file = files[c.file];
        SCOPED_TRACE(file.name);
        Opened opened(dir.Write(file.name, file.bytes), c.newTimeFormat);
        const std::vector<std::vector<std::string>> rows = GridRowsOf(opened.Recording());
        ASSERT_LT(c.row, rows.size());
        EXPECT_EQ(rows[c.row], c.values);
    }
}

// The lossy recordings with a record at every field instead (the same segments, starts and
// rates): the library's times of a record at each field that the lossy ones lost.
std::vector<std::string> CompleteTwins()
{
    auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    std::vector<std::string> twins;
    for (const bool binocular : {false, true}) {
        ZaltorFile zaltor = LossyZaltor(binocular);
        for (ZaltorSegment& segment : zaltor.segments) {
            // One plain record for each field from startField up to but not including stopField.
            // Replacing the old records also drops whatever skip counts they had, so no loss
            // remains.
            segment.records.assign(static_cast<size_t>(segment.stopField - segment.startField), ZaltorRecord());
            segment.records.front().Start();
            segment.records.back().End();
        }
        twins.push_back(text(BuildZaltorFile(zaltor).bytes));
    }
    MirvexPlan mirvex = LossyMirvex();
    mirvex.overtimes.clear();
    for (MirvexSegment& segment : mirvex.segments) {
        // Copied out first, because assign may not be given a reference to an element of the
        // vector that it overwrites.
        MirvexRecord record = segment.records.front();
        record.values[0] = 0;  // no field lost before it
        segment.records.assign(static_cast<size_t>(segment.stopTime - segment.startTime), record);
    }
    twins.push_back(text(BuildMirvexFile(mirvex).bytes));
    VistrelWriter vistrel({true, true});
    // 43 frames from frame 100 on: the 38 samples of the lossy file and the 2 + 3 frames that it
    // lost.
    vistrel.Header().Samples(VistrelWriter::Recording(43, 100));
    twins.push_back(vistrel.Text());
    return twins;
}

// The segment of each record read (Vistrel files have one).
LONG SegmentOf(kivclient::Recording& recording, const Read& read, size_t stored)
{
    // Item 0 is the segment in files that carry their field.
    return recording.CarriesField() ? static_cast<LONG>(read.numbers[0][stored]) : 1;
}

// For each lost row, finds the twin's record at the same segment and place and demands the same
// recording time and the same time items. The comparisons are exact, so a lost row has to come
// from the same arithmetic as a stored record.
TEST(RateGridTest, LostRowsHoldTheTimesThatTheLibraryGivesARecordAtTheirField)
{
    TempDir dir;
    const std::vector<Lossy> files = LossyFiles();
    const std::vector<std::string> twins = CompleteTwins();
    for (size_t f = 0; f < files.size(); ++f) {
        for (const bool newTimeFormat : {false, true}) {
            // Without a value the file is opened with no rate given; 59.94 makes sure that lost
            // rows follow a rate given by the caller too.
            for (const std::optional<double> rate : {std::optional<double>(), std::optional<double>(59.94)}) {
                SCOPED_TRACE(files[f].name + (newTimeFormat ? " new" : " old") + (rate ? " 59.94 Hz" : ""));
                Opened lossy(dir.Write(files[f].name, files[f].bytes), newTimeFormat, rate);
                Opened twin(dir.Write("twin_" + files[f].name, twins[f]), newTimeFormat, rate);
                const Read lossyRead = ReadGrid(lossy.Recording());
                const Read twinRead = ReadGrid(twin.Recording());
                // The rest depends on this: with nothing lost, grid row t of the twin is also its
                // stored record t, so one index serves twinTimes, twinRows and twinRead.numbers.
                ASSERT_TRUE(twinRead.grid.Lost().empty());
                const std::vector<std::vector<std::string>> lossyRows = GridRowsOf(lossy.Recording());
                const std::vector<std::vector<std::string>> twinRows = GridRowsOf(twin.Recording());
                std::map<std::pair<LONG, int64_t>, size_t> twinRowAt;  // (segment, place) -> row
                for (size_t t = 0; t < twinRead.grid.StoredRows(); ++t) {
                    twinRowAt[{SegmentOf(twin.Recording(), twinRead, t), twinRead.grid.PlaceOf(t)}] = t;
                }
                kivclient::TimeBase base(lossy.Recording());
                const GridLayout layout =
                    GridLayout::For(lossy.Recording().Items(), lossy.Recording().CarriesField(), base.SkipItem());
                std::vector<size_t> timeItems;
                for (size_t item = 0; item < layout.fill.size(); ++item) {
                    const LostFill rule = layout.fill[item];
                    // Leaves the rules that produce a time, as number or as text. Segment and step
                    // values do not depend on the clock, and Missing has nothing to compare.
                    if (rule != LostFill::Missing && rule != LostFill::Segment && rule != LostFill::Step) {
                        timeItems.push_back(item);
                    }
                }
                const std::vector<int64_t> sources = lossyRead.grid.Sources();
                const std::vector<double> times = lossyRead.grid.Times();
                const std::vector<double> twinTimes = twinRead.grid.Times();
                LONG segment = 0;
                int64_t place = 0;
                size_t checked = 0;
                for (size_t r = 0; r < sources.size(); ++r) {
                    // A stored row sets the segment and place, and the lost rows after it count on
                    // from there: after a record at place 5, two lost rows are looked up at 6 and
                    // 7.
                    if (sources[r] >= 0) {
                        segment = SegmentOf(lossy.Recording(), lossyRead, static_cast<size_t>(sources[r]));
                        place = lossyRead.grid.PlaceOf(static_cast<size_t>(sources[r]));
                        continue;
                    }
                    const auto twinRow = twinRowAt.find({segment, ++place});
                    ASSERT_NE(twinRow, twinRowAt.end()) << r;
                    const size_t t = twinRow->second;
                    EXPECT_EQ(times[r], twinTimes[t]) << "recording time of row " << r;
                    for (const size_t item : timeItems) {
                        const std::string name = Utf8(lossy.Recording().Items()[item]);
                        EXPECT_EQ(lossyRows[r][item], twinRows[t][item]) << name << " of row " << r;
                        // Items filled with numbers are compared once more as raw doubles, without
                        // passing through their description. Time texts have just the comparison
                        // above.
                        if (FillsNumber(layout.fill[item])) {
                            const std::vector<double> column =
                                lossyRead.grid.Expand(layout.fill[item], lossyRead.numbers[item].data());
                            EXPECT_EQ(column[r], twinRead.numbers[item][t]) << name << " of row " << r;
                        }
                    }
                    ++checked;
                }
                // Proves that the loop reached all the lost rows and did not pass by skipping
                // them.
                EXPECT_EQ(checked, lossyRead.grid.Rows() - lossyRead.grid.StoredRows());
                // Each lost interval begins at the recording time of its first field.
                for (const kivclient::LostInterval& lost : lossyRead.grid.Lost()) {
                    EXPECT_EQ(lost.onset, twinTimes[twinRowAt.at({lost.segment, lost.firstField})]);
                }
            }
        }
    }
}

// The times in a window must still count the fields that were lost before its first record,
// although that loss itself is outside the window. Otherwise they would lie two fields too early
// here.
TEST(RateGridTest, AZaltorWindowThatBeginsAfterALossGivesTheRowsOfTheWholeRead)
{
    TempDir dir;
    const std::vector<Lossy> files = LossyFiles();
    for (size_t f = 0; f < 2; ++f) {
        for (const bool newTimeFormat : {false, true}) {
            SCOPED_TRACE(files[f].name + (newTimeFormat ? " new" : " old"));
            Opened opened(dir.Write(files[f].name, files[f].bytes), newTimeFormat);
            const Read whole = ReadGrid(opened.Recording());
            // Segment 3 from record 7: two fields were lost before record 5, five before record 16.
            const Read window = ReadGrid(opened.Recording(), kivclient::Window{3, 100, {}});
            // Fixes where the window starts; the search below looks for the same record in the
            // whole read.
            ASSERT_EQ(window.numbers[1].front(), 7);
            // The five fields lost before record 16 are inside the window. The two lost before
            // record 5 are not reported again.
            ASSERT_EQ(window.grid.Lost().size(), 1u);
            size_t first = 0;
            while (!(whole.numbers[0][first] == 3 && whole.numbers[1][first] == 7)) ++first;
            const std::vector<int64_t> sources = whole.grid.Sources();
            // Turns the stored index into a grid row. The two differ by the number of fields lost
            // earlier in the file.
            const size_t from = static_cast<size_t>(std::find(sources.begin(), sources.end(), first) - sources.begin());
            const std::vector<double> wholeTimes = whole.grid.Times();
            const std::vector<double> times = window.grid.Times();
            // The window runs to the end of the file, so its rows must be exactly the tail of the
            // whole read from that row on.
            ASSERT_EQ(from + times.size(), wholeTimes.size());
            EXPECT_EQ(times, std::vector<double>(wholeTimes.begin() + static_cast<std::ptrdiff_t>(from), wholeTimes.end()));
            kivclient::TimeBase base(opened.Recording());
            const GridLayout layout = GridLayout::For(opened.Recording().Items(), true, base.SkipItem());
            for (size_t item = 0; item < layout.fill.size(); ++item) {
                // An item without numbers in its lost rows has NaN there, and NaN is unequal to
                // itself, so comparing such vectors would fail even for identical reads.
                if (!kivclient::FillsNumber(layout.fill[item])) continue;
                const std::vector<double> all = whole.grid.Expand(layout.fill[item], whole.numbers[item].data());
                const std::vector<double> part = window.grid.Expand(layout.fill[item], window.numbers[item].data());
                EXPECT_EQ(part, std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()))
                    << Utf8(opened.Recording().Items()[item]);
            }
        }
    }
}

// Kind, segment, record and value of each event, in the table's order.
std::vector<std::string> Described(const std::vector<kivclient::Event>& events)
{
    std::vector<std::string> out;
    for (const kivclient::Event& e : events) {
        std::string text = e.kind + " " + std::to_string(e.segment) + "/" + std::to_string(e.record) + " ";
        // An event has either a number or a text: "lost 3/6 1" ends in a number, "video 1/3
        // scene_0007.avi" in a text. The channel follows if there is one.
        text += e.number ? std::to_string(*e.number) : Utf8(e.text);
        if (!e.channel.empty()) text += " " + Utf8(e.channel);
        out.push_back(text);
    }
    return out;
}

TEST(RecordingEventsTest, EventsOfOneMirvexSegment)
{
    TempDir dir;
    Opened opened(dir.Write("lossy.dat", BuildMirvexFile(LossyMirvex()).bytes));
    // The false lets a failing read throw; with true the events found so far come back along with
    // the failure. A loss is listed at the record after it: field 5 is lost, so the event names 6,
    // and fields 15 to 18 are lost, so the next names 19.
    const kivclient::EventsRead read = kivclient::ReadEvents(opened.Recording(), kivclient::Window{3, {}, {}}, false);
    // Segment 3: 18 records, one field lost after record 3 (field 4) and four after record 12.
    EXPECT_EQ(Described(read.events), (std::vector<std::string>{
                                          "segment_start 3/1 3",
                                          "xdat 3/1 300 XDAT",
                                          "mark 3/4 4 mark_value",
                                          "lost 3/6 1",
                                          "xdat 3/6 301 XDAT",
                                          "blink 3/7 7 pupil_recogn",
                                          "xdat 3/10 302 XDAT",
                                          "mark 3/12 11 mark_value",
                                          "blink 3/13 13 pupil_recogn",
                                          "xdat 3/14 303 XDAT",
                                          "lost 3/19 4",
                                          "xdat 3/22 304 XDAT",
                                          "mark 3/23 18 mark_value",
                                          "blink 3/23 23 pupil_recogn",
                                          "segment_end 3/23 3",
                                      }));
    const double start = 2400.0 / 60;
    EXPECT_NEAR(read.events.front().onset, start, 1e-9);
    // The duration spans all 23 fields, the 18 stored and the 5 lost.
    EXPECT_NEAR(read.events.front().duration, 23.0 / 60, 1e-9);
    EXPECT_NEAR(read.events[3].onset, start + 4.0 / 60, 1e-9);  // field 5, the lost one
    EXPECT_NEAR(read.events[3].duration, 1.0 / 60, 1e-12);
    // The end event lies at the start of the last field, 22 steps after the first, and not at the
    // end of that field.
    EXPECT_NEAR(read.events.back().onset, start + 22.0 / 60, 1e-9);
    EXPECT_FALSE(read.failure);
}

TEST(RecordingEventsTest, TheSceneVideoOfAVistrelFile)
{
    VistrelWriter writer({true, true});
    writer.Header().Samples(JumpyVistrel());
    TempDir dir;
    Opened opened(dir.Write("lossy.csv", writer.Text()));
    const kivclient::EventsRead read = kivclient::ReadEvents(opened.Recording(), kivclient::Window{}, false);
    EXPECT_EQ(Described(read.events),
              (std::vector<std::string>{"segment_start 1/1 1", "video 1/3 scene_0007.avi", "lost 1/6 2",
                                        "blink 1/6 6 pupil_recogn", "blink 1/14 14 pupil_recogn", "lost 1/19 3",
                                        "blink 1/19 19 pupil_recogn", "blink 1/27 27 pupil_recogn",
                                        "blink 1/35 35 pupil_recogn", "segment_end 1/38 1"}));
    // The tolerance is tight enough to tell 0.06 from a time counted in frames, which would be
    // 2/30 = 0.0667 for the third sample.
    EXPECT_NEAR(read.events[1].onset, 0.06, 1e-12);
}

// Where a file's time stamps run backwards, the events found in read order are not in order
// either (here the segment ends before it starts): the whole table is then ordered by onset
// within the segment, and the rows are the columns' rows.
TEST(RecordingEventsTest, EventsAreOrderedByOnsetWhereTheTimesRunBackwards)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(6, 1);
    // One stamp for each of the six samples. The clock falls back by a second after the second
    // sample, so records 3 to 6 lie before records 1 and 2.
    const char* stamps[] = {"00:00:02:00", "00:00:02:01", "00:00:01:00", "00:00:01:01", "00:00:01:02", "00:00:01:03"};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].timeStamp = stamps[i];
    samples[1].pupilRadius = -2000;  // a blink at 2.033 s
    samples[3].pupilRadius = -2000;  // and one at 1.033 s
    VistrelWriter writer;
    writer.Header().Samples(samples);
    TempDir dir;
    Opened opened(dir.Write("backwards.csv", writer.Text()), true);
    const kivclient::EventTableRead read = kivclient::ReadEventTable(opened.Recording(), kivclient::Window{}, false);
    const std::vector<kivclient::Event> rows = kivclient::RowsOf(read.table);
    // Records 4 and 6 carry stamps of 1 s and come first; records 1 and 2 carry stamps of 2 s and
    // follow, although they were read earlier.
    EXPECT_EQ(Described(rows), (std::vector<std::string>{"blink 1/4 4 pupil_recogn", "segment_end 1/6 1",
                                                         "segment_start 1/1 1", "blink 1/2 2 pupil_recogn"}));
    std::vector<double> onsets;
    for (const kivclient::Event& e : rows) onsets.push_back(e.onset);
    EXPECT_TRUE(std::is_sorted(onsets.begin(), onsets.end()));
    // Both ways of reading events must give the same order.
    EXPECT_EQ(Described(kivclient::ReadEvents(opened.Recording(), kivclient::Window{}, false).events), Described(rows));
}

// Each eye's physio events keep the blinks and track losses of that eye only, and every event
// that belongs to no eye; a recording of one eye keeps its own, whichever eye it is.
TEST(RecordingEventsTest, EachEyeKeepsItsOwnBlinks)
{
    TempDir dir;
    struct Case {
        bool binocular;
        std::string eye;
        std::string kept, dropped;  // recognition items whose blinks are kept, and dropped
    };
    // The "-" matches no channel, so nothing is expected to be dropped from a recording of one
    // eye.
    const Case cases[] = {
        {true, "left", "left_pupil_recogn", "right_pupil_recogn"},
        {true, "right", "right_pupil_recogn", "left_pupil_recogn"},
        {false, "left", "pupil_recogn", "-"},
        {false, "right", "pupil_recogn", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eye + (c.binocular ? " of both" : " of one"));
        Opened opened(dir.Write("lossy.eyd", BuildZaltorFile(LossyZaltor(c.binocular)).bytes));
        const kivclient::EventsRead all = kivclient::ReadEvents(opened.Recording(), kivclient::Window{}, false);
        const kivclient::EventsRead own = kivclient::EventsOfEye(all, c.eye);
        std::vector<std::string> expected;
        for (const kivclient::Event& e : all.events) {
            // Blinks and track losses are the kinds tied to an eye. Events of other kinds are
            // expected to stay whatever their channel.
            const bool validity = e.kind == "blink" || e.kind == "track_loss";
            if (!validity || Utf8(e.channel) != c.dropped) expected.push_back(Described({e}).front());
        }
        EXPECT_EQ(Described(own.events), expected);
        size_t keptBlinks = 0;
        for (const kivclient::Event& e : own.events) keptBlinks += e.kind == "blink" && Utf8(e.channel) == c.kept;
        // Without this the comparison could also pass on a recording that has no blinks of the
        // kept eye.
        EXPECT_GT(keptBlinks, 0u);
        if (!c.binocular) {
            EXPECT_EQ(own.events.size(), all.events.size());
        }
    }
}

TEST(RecordingEventsTest, AReadThatFailsKeepsTheEventsBeforeIt)
{
    MirvexPlan plan = LossyMirvex();
    // Indexes count from 0, so this is the fourth record of the second segment, and three records
    // before it can still be read.
    plan.segments[1].records[3].mark = 0x17;  // no record mark: segment 2 cannot be read past record 3
    TempDir dir;
    Opened opened(dir.Write("damaged.dat", BuildMirvexFile(plan).bytes));
    EXPECT_THROW(kivclient::ReadEvents(opened.Recording(), kivclient::Window{}, false), kivclient::Failure);
    const kivclient::EventsRead read = kivclient::ReadEvents(opened.Recording(), kivclient::Window{}, true);
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->Context().segment, 2);
    EXPECT_EQ(read.failure->Context().operation, "ReadDataRecord");
    // Segment 1 whole, and segment 2 up to its third record.
    const std::vector<std::string> described = Described(read.events);
    ASSERT_FALSE(described.empty());
    // The segment that broke off is still closed, at the last record that was read.
    EXPECT_EQ(described.back(), "segment_end 2/3 2");
    EXPECT_EQ(std::count(described.begin(), described.end(), "segment_end 1/18 1"), 1);
}

}  // namespace

namespace {

// A Vistrel file of one line per frame number, given as text (a number past 32 bits too).
std::string VistrelWithFrames(const std::vector<std::string>& frames)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(static_cast<int>(frames.size()), 1);
    VistrelWriter writer;
    writer.Header();
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string line = VistrelWriter::SampleText(samples[i], VistrelLayout{});
        const size_t comma = line.find(',');
        // Replaces the text between the first and second comma, which is the frame number. Working
        // on the finished line allows numbers that the sample's own frame member could not hold.
        line.replace(comma + 1, line.find(',', comma + 1) - comma - 1, frames[i]);
        writer.Line(line);
    }
    return writer.Text();
}

}  // namespace

TEST(GridColumnsTest, LostRowsThatCannotBeGivenAreRefusedAtTheRecordBeforeThem)
{
    struct Case {
        std::vector<std::string> frames;
        int64_t record;      // the record before the refused loss
        std::string reason;  // part of the failure's reason
    };
    // The limit applies to the lost fields of the read together. In the second case 3, 1 and limit
    // - 3 frames are lost, limit + 1 in all, so the third loss is refused although it is below the
    // limit by itself.
    const int64_t limit = RateGrid::kMaxLostFields;
    const std::vector<Case> cases = {
        // 2147483647 (the reader's limit), then falling (no loss), then 3041 frames lost: "sample"
        // would pass 2^31 - 1.
        {{"99999999999", "-2000", "1042"}, 2, "item 'sample' the value 2147483648, which its type I4 cannot hold"},
        {{"1", "5", "7", std::to_string(limit + 5)}, 3, "more than 4194304"},
        // Frames that jump back and forth: "sample" wraps where the frame falls, and the first
        // loss it cannot give ends the kept rows.
        {{"99999999999", "102", "117", "-102", "117", "-10", "312"}, 4, "which its type I4 cannot hold"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames.back());
        Opened opened(dir.Write("jump.csv", VistrelWithFrames(c.frames)));
        kivclient::ColumnReadOptions options;
        options.lostRows = true;
        try {
            kivclient::ReadColumns(opened.Recording(), kivclient::Window{}, options);
            // Reached if nothing was thrown, which is itself a failure of the test.
            ADD_FAILURE() << "read";
        } catch (const kivclient::Failure& failure) {
            EXPECT_EQ(failure.Kind(), kivclient::FailureKind::Damaged);
            EXPECT_EQ(failure.Context().segment, std::optional<LONG>(1));
            EXPECT_EQ(failure.Context().record, std::optional<int64_t>(c.record));
            EXPECT_NE(Utf8(failure.Context().reason).find(c.reason), std::string::npos) << failure.what();
        }
        // Kept: the rows up to the record before the loss, on the grid, and the refusal.
        options.keep = true;
        const kivclient::ColumnsRead kept = kivclient::ReadColumns(opened.Recording(), kivclient::Window{}, options);
        ASSERT_TRUE(kept.failure.has_value());
        EXPECT_EQ(kept.failure->Context().record, std::optional<int64_t>(c.record));
        // Item 2 of a Vistrel file is the frame number.
        const std::vector<double>& frames = kept.columns[2].numbers;
        ASSERT_FALSE(frames.empty());
        // The last row kept is the stored record before the loss, with none of the lost rows after
        // it. Records count from 1, so record 2 of the first case is frames[1], -2000. A number
        // past 32 bits is expected at the reader's limit.
        EXPECT_EQ(frames.back(), std::stod(c.frames[static_cast<size_t>(c.record) - 1]) > 2147483647.0
                                     ? 2147483647.0
                                     : std::stod(c.frames[static_cast<size_t>(c.record) - 1]));
        // The rows cut off by the refusal must be missing from the times as well.
        EXPECT_EQ(kept.rows, kept.times.size());
    }
}
