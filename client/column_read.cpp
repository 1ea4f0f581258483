/*
 * Reads the records of a window into one column per item and then derives what needs the whole
 * window: each row's time, the marks of unrecognised pupils and the rate grid with its lost rows.
 * The walk fixes the column types from the first record and appends the values; the placing
 * numbers kept beside them feed the time base and the grid afterwards. Marking comes before the
 * grid, because the grid step carries the missing flags over into new columns that may have more
 * rows. A failure in the walk is either thrown or stored next to the rows read so far.
 */
#include "column_read.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "events.h"

namespace kivclient {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The types a column can hold. ReadColumns refuses a first value of another type, while ProbeTypes
// leaves such an item VT_EMPTY.
bool Known(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR: return true;
    default: return false;
    }
}

// The float types are read directly and the rest goes through IntegerOf, where a value without an
// integer counts as 0. Texts do not come here: ReadColumns sends VT_BSTR to TextOf.
double NumberOf(const VARIANT& value)
{
    if (value.vt == VT_R4) return value.fltVal;
    if (value.vt == VT_R8) return value.dblVal;
    return static_cast<double>(IntegerOf(value).value_or(0));
}

// The length comes from SysStringLen and not from a terminator, so a text with null characters
// inside is kept whole.
std::u16string TextOf(BSTR text)
{
    return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Throws as FailureKind::Library, a kind that ReadColumns rethrows even with keep set, so a type
// mismatch does not pass as a partial read.
[[noreturn]] void Mistyped(Recording& recording, LONG segment, int64_t number, std::u16string reason)
{
    FailureContext context;
    context.path = recording.Path();
    context.operation = "ReadDataRecord";
    context.segment = segment;
    context.record = number;
    context.hresult = E_UNEXPECTED;
    context.reason = std::move(reason);
    throw Failure(FailureKind::Library, std::move(context));
}

// What a record needs for its time and its place on the grid, kept until the walk is over: number
// goes to the time base, field to the placer, skip to both.
struct PlacedRow {
    LONG segment;
    int64_t number;
    int64_t field;
    int64_t skip;
};

// The types of the items when the window holds no record: those of the file's first record.
void ProbeTypes(Recording& recording, std::vector<ItemColumn>& columns)
{
    try {
        RecordWalk walk(recording, Window());
        if (!walk.Next()) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            // Unlike the main walk, an unknown type is no failure here; the column just stays
            // VT_EMPTY.
            if (Known(walk.Values()[i].vt)) columns[i].vt = walk.Values()[i].vt;
        }
    } catch (const Failure&) {
        // A file whose first record cannot be read leaves the types unknown.
    }
}

// An eye's gaze and pupil values where its pupil recognition item is false.
void MarkInvalid(const std::vector<std::u16string>& items, std::vector<ItemColumn>& columns, size_t rows)
{
    // cover gives for each item the index of the recognition column that governs it, negative for
    // none.
    const std::vector<int> cover = RecognitionCover(items);
    for (size_t item = 0; item < columns.size() && item < cover.size(); ++item) {
        if (cover[item] < 0) continue;
        const ItemColumn& recognition = columns[static_cast<size_t>(cover[item])];
        ItemColumn& column = columns[item];
        // A recognition column without a number for every row, such as a text column, cannot
        // decide anything, so its items stay unmarked.
        if (recognition.numbers.size() != rows || column.vt == VT_BSTR) continue;
        for (size_t row = 0; row < rows; ++row) {
            if (recognition.numbers[row] != 0) continue;
            column.missing[row] = 1;
            // An integer item keeps its stored number and is marked by the flag alone.
            if (column.IsFloat()) column.numbers[row] = kNaN;
        }
    }
}

// The columns on the grid: a stored row where it is, a lost row as the layout fills it.
void PutOnGrid(const GridLayout& layout, const RateGrid& grid, ColumnsRead& read)
{
    // One entry per grid row: the index of the stored row, or a negative number for a lost one.
    // Stored rows at places 5, 6 and 9 of a segment give 0, 1, two negative entries, 2.
    const std::vector<int64_t> sources = grid.Sources();
    const size_t rows = sources.size();
    // Stays empty for an item that the layout does not fill with numbers, which is how the text
    // pass below sees that a basis has nothing to give.
    std::vector<std::vector<double>> filled(read.columns.size());
    for (size_t item = 0; item < read.columns.size(); ++item) {
        ItemColumn& column = read.columns[item];
        const LostFill rule = item < layout.fill.size() ? layout.fill[item] : LostFill::Missing;
        ItemColumn out;
        out.vt = column.vt;
        out.missing.resize(rows);
        // A type is still VT_EMPTY only when no record was read, so such a column has no values to
        // copy in the text branch.
        const bool numeric = column.vt != VT_BSTR && column.vt != VT_EMPTY;
        if (numeric && FillsNumber(rule)) {
            out.numbers = grid.Expand(rule, column.numbers.data());
            if (!column.IsFloat()) {
                // A filled value of 11.5 becomes 12, so that an item of an integer type shows no
                // fraction.
                for (double& value : out.numbers) value = std::round(value);
            }
            for (size_t row = 0; row < rows; ++row) {
                // A lost row that the layout filled counts as having a value; a stored row keeps
                // its own flag.
                out.missing[row] = sources[row] >= 0 && column.missing[static_cast<size_t>(sources[row])];
            }
            filled[item] = out.numbers;
        } else if (numeric) {
            out.numbers.resize(rows);
            for (size_t row = 0; row < rows; ++row) {
                if (sources[row] < 0) {
                    out.numbers[row] = column.IsFloat() ? kNaN : 0;
                    out.missing[row] = 1;
                } else {
                    out.numbers[row] = column.numbers[static_cast<size_t>(sources[row])];
                    out.missing[row] = column.missing[static_cast<size_t>(sources[row])];
                }
            }
        } else {
            out.texts.resize(rows);
            for (size_t row = 0; row < rows; ++row) {
                if (sources[row] < 0) {
                    out.missing[row] = 1;
                } else {
                    out.texts[row] = column.texts[static_cast<size_t>(sources[row])];
                    out.missing[row] = column.missing[static_cast<size_t>(sources[row])];
                }
            }
        }
        column = std::move(out);
    }
    // Text items that lost rows fill from their basis: the time text from "total_secs", the
    // scene time stamp from "time_secs".
    for (size_t item = 0; item < read.columns.size(); ++item) {
        const int basis = layout.BasisOf(item);
        if (basis < 0 || filled[static_cast<size_t>(basis)].empty() || read.columns[item].vt != VT_BSTR) continue;
        const std::vector<std::u16string> texts = grid.LostTexts(layout.fill[item], filled[static_cast<size_t>(basis)]);
        ItemColumn& column = read.columns[item];
        size_t next = 0;
        // texts has entries for lost rows only, so it advances by its own counter while row runs
        // over the whole grid.
        for (size_t row = 0; row < rows && next < texts.size(); ++row) {
            if (sources[row] >= 0) continue;
            column.texts[row] = texts[next++];
            // Takes back the flag that the text branch above set for this lost row.
            column.missing[row] = 0;
        }
    }
    // The flags, times and row count change last; until here they describe the stored rows, from
    // here on the grid's rows, like the columns.
    read.lost.assign(rows, 0);
    for (size_t row = 0; row < rows; ++row) read.lost[row] = sources[row] < 0;
    read.times = grid.Times();
    read.rows = rows;
}

}  // namespace

const char* VariantTypeName(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: return "I1";
    case VT_UI1: return "UI1";
    case VT_I2: return "I2";
    case VT_UI2: return "UI2";
    case VT_I4: return "I4";
    case VT_UI4: return "UI4";
    case VT_R4: return "R4";
    case VT_R8: return "R8";
    case VT_BOOL: return "BOOL";
    case VT_BSTR: return "BSTR";
    // Worded to read on after "holds" in the message about an item whose type changes between
    // records.
    default: return "an unknown type";
    }
}

ColumnsRead ReadColumns(Recording& recording, const Window& window, const ColumnReadOptions& options)
{
    const std::vector<std::u16string>& items = recording.Items();
    ColumnsRead read;
    read.columns.resize(items.size());
    // The rate is asked for before the read, so that a file without one fails as usage first.
    if (options.lostRows) read.rate = recording.Rate();
    TimeBase base(recording);
    const GridLayout layout = GridLayout::For(items, recording.CarriesField(), base.SkipItem());
    std::vector<PlacedRow> rows;
    try {
        RecordWalk walk(recording, window);
        while (walk.Next()) {
            const VARIANT* values = walk.Values();
            // The types of a whole record are checked before any of its values is stored. The
            // first record read sets them and later ones must match exactly: an item that goes
            // from VT_I2 to VT_I4 ends the read.
            for (size_t i = 0; i < items.size(); ++i) {
                ItemColumn& column = read.columns[i];
                const VARIANT& value = values[i];
                if (column.vt == VT_EMPTY) {
                    if (!Known(value.vt)) {
                        Mistyped(recording, walk.Segment(), walk.Number(),
                                 u"item '" + items[i] + u"' holds a value of VARIANT type " +
                                     Ascii(std::to_string(value.vt)) + u", which no column can hold");
                    }
                    column.vt = value.vt;
                } else if (value.vt != column.vt) {
                    Mistyped(recording, walk.Segment(), walk.Number(),
                             u"item '" + items[i] + u"' holds " + Ascii(VariantTypeName(value.vt)) +
                                 u" where the records before held " + Ascii(VariantTypeName(column.vt)));
                }
            }
            for (size_t i = 0; i < items.size(); ++i) {
                ItemColumn& column = read.columns[i];
                if (column.vt == VT_BSTR) {
                    column.texts.push_back(TextOf(values[i].bstrVal));
                } else {
                    column.numbers.push_back(NumberOf(values[i]));
                }
                column.missing.push_back(0);
            }
            // The record's number serves as its field number, unless the recording does not carry
            // fields and the layout names an item for them; then that item's value is used, with
            // the number as fallback.
            PlacedRow row{walk.Segment(), walk.Number(), walk.Number(), 0};
            if (base.SkipItem() >= 0) row.skip = IntegerOf(values[base.SkipItem()]).value_or(0);
            if (!recording.CarriesField() && layout.fieldItem >= 0) {
                row.field = IntegerOf(values[layout.fieldItem]).value_or(row.number);
            }
            rows.push_back(row);
            ++read.rows;
        }
    } catch (const Failure& failure) {
        // With keep, the rows stored so far are complete, since a record is appended only after
        // Next has delivered it.
        if (!options.keep || failure.Kind() == FailureKind::Usage || failure.Kind() == FailureKind::Library) throw;
        read.failure = failure;
    }
    if (read.rows == 0) ProbeTypes(recording, read.columns);

    // The times after the walk: the time base may read the records before a window's first.
    read.times.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const PlacedRow& row = rows[r];
        // A time item's value is already in its column; without such an item the base works the
        // time out from the segment, number and skip.
        read.times.push_back(base.Item() >= 0 ? read.columns[static_cast<size_t>(base.Item())].numbers[r]
                                              : base.Next(row.segment, row.number, row.skip));
    }
    // Without lostRows every row is a stored one, so the flags stay 0; PutOnGrid replaces them
    // otherwise.
    read.lost.assign(read.rows, 0);
    if (options.invalidMissing) MarkInvalid(items, read.columns, read.rows);
    if (options.lostRows) {
        RateGrid grid(base.Clock());
        GridPlacer placer(layout);
        for (size_t r = 0; r < rows.size(); ++r) {
            grid.Add(rows[r].segment, placer.Place(rows[r].segment, rows[r].field, rows[r].skip), read.times[r]);
        }
        read.lostIntervals = grid.Lost();
        try {
            PutOnGrid(layout, grid, read);
        } catch (const std::length_error& error) {
            FailureContext context;
            context.path = recording.Path();
            context.operation = "ReadDataRecord";
            context.hresult = E_UNEXPECTED;
            context.reason = Ascii(error.what());
            throw Failure(FailureKind::Damaged, std::move(context));
        }
    }
    return read;
}

}  // namespace kivclient
