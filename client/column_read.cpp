/*
 * Reads the records of a window into one typed column per item and then has them laid out on a
 * grid, which can add rows for lost records. ReadColumns walks the records, takes each column's
 * type from the first and holds the later ones to it. AssembleGrid then sees the stored columns
 * through ReadView and hands the finished ones to ReadSink, which fetches texts from the stored
 * columns itself. Both hold references, so the stored columns must stay in place until
 * AssembleGrid returns.
 */
#include "column_read.h"

#include <string>
#include <utility>

#include "grid_columns.h"

namespace kivclient {
namespace {


// The types a column can hold. VT_EMPTY is not among them, which leaves it free to mark a column
// whose type is not settled yet.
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

// Integers of up to 32 bits and R4 values are exact in a double. A value for which IntegerOf gives
// nothing becomes 0, so texts must go to TextOf instead.
double NumberOf(const VARIANT& value)
{
    if (value.vt == VT_R4) return value.fltVal;
    if (value.vt == VT_R8) return value.dblVal;
    return static_cast<double>(IntegerOf(value).value_or(0));
}

// A null BSTR counts as an empty text by COM convention. Taking the length from SysStringLen keeps
// characters after an embedded null.
std::u16string TextOf(BSTR text)
{
    return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The Library kind makes ReadColumns pass this failure on even when it is asked to keep what was
// read.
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

// The types of the items when the window holds no record: those of the file's first record.
void ProbeTypes(Recording& recording, std::vector<ItemColumn>& columns)
{
    try {
        // A walk of its own with a default window, since the caller's window gave no record to
        // take types from.
        RecordWalk walk(recording, Window());
        if (!walk.Next()) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            // An item with a type no column can hold is left as it was; with no value to store,
            // that is no failure here.
            if (Known(walk.Values()[i].vt)) columns[i].vt = walk.Values()[i].vt;
        }
    } catch (const Failure&) {
        // A file whose first record cannot be read leaves the types unknown.
    }
}

// The columns being read, as the grid sees them.
class ReadView final : public StoredColumns {
public:
    ReadView(const std::vector<ItemColumn>& columns, const std::vector<int64_t>& records, size_t rows)
        : m_columns(columns), m_records(records), m_rows(rows)
    {
    }
    size_t Rows() const override { return m_rows; }
    VARTYPE Type(size_t item) const override { return m_columns[item].vt; }
    // A text column stores no numbers, so this may be asked only of a column whose Type() is not
    // VT_BSTR.
    double Number(size_t item, size_t row) const override { return m_columns[item].numbers[row]; }
    std::optional<int64_t> Record(size_t row) const override { return m_records[row]; }

private:
    const std::vector<ItemColumn>& m_columns;
    const std::vector<int64_t>& m_records;
    size_t m_rows;
};

// The grid columns into new ItemColumns, the stored ones read for the texts of the rows they show.
class ReadSink final : public GridSink {
public:
    ReadSink(const std::vector<ItemColumn>& stored, std::vector<ItemColumn>& out) : m_stored(stored), m_out(out) {}

    void PutNumbers(size_t item, std::vector<double> values, std::vector<uint8_t> missing, bool) override
    {
        ItemColumn& column = m_out[item];
        // The type comes from the stored column because the new one starts without any.
        column.vt = m_stored[item].vt;
        column.numbers = std::move(values);
        column.missing = std::move(missing);
    }

    // Each source is a stored row, or negative for a grid row that no record fills. Sources 0, -1,
    // 1 give the first stored text, the lost text and the second stored text. lostText is asked by
    // grid row, here 1, not by source; without it the row's text stays empty.
    void PutTexts(size_t item, const std::vector<int64_t>& sources, const LostText* lostText,
                  std::vector<uint8_t> missing, bool) override
    {
        ItemColumn& column = m_out[item];
        const ItemColumn& from = m_stored[item];
        column.vt = from.vt;
        column.texts.resize(sources.size());
        for (size_t row = 0; row < sources.size(); ++row) {
            if (sources[row] >= 0) {
                // A column whose type is not BSTR has no stored texts to index, so its rows stay
                // empty.
                if (from.vt == VT_BSTR) column.texts[row] = from.texts[static_cast<size_t>(sources[row])];
            } else if (lostText != nullptr) {
                column.texts[row] = (*lostText)(row);
            }
        }
        column.missing = std::move(missing);
    }

private:
    const std::vector<ItemColumn>& m_stored;
    std::vector<ItemColumn>& m_out;
};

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
    // Reached when a later record brings a type that Known() refuses: the message then reads
    // "holds an unknown type where the records before held R8".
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
    std::vector<int64_t> records;
    try {
        RecordWalk walk(recording, window);
        while (walk.Next()) {
            const VARIANT* values = walk.Values();
            // All types of a record are checked before any of its values is stored, so a refused
            // record adds nothing to the columns.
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
            // Numbers and rows grow only after all columns have their value, so a walk that fails
            // at the fifth record leaves four entries in each.
            records.push_back(walk.Number());
            ++read.rows;
        }
    } catch (const Failure& failure) {
        // With keep, a failure such as a damaged record is returned beside the rows read before
        // it. Usage and Library failures are thrown regardless.
        if (!options.keep || failure.Kind() == FailureKind::Usage || failure.Kind() == FailureKind::Library) throw;
        read.failure = failure;
    }
    // Must come before the grid is assembled, because ReadSink copies the types from these
    // columns.
    if (read.rows == 0) ProbeTypes(recording, read.columns);

    // Sized in advance, as the sink writes to its columns by item index and never adds one.
    std::vector<ItemColumn> grid(read.columns.size());
    ReadSink sink(read.columns, grid);
    GridOptions gridOptions;
    gridOptions.lostRows = options.lostRows;
    gridOptions.invalidMissing = options.invalidMissing;
    gridOptions.times = true;
    gridOptions.keep = options.keep;
    GridColumns placed = AssembleGrid(recording, ReadView(read.columns, records, read.rows), gridOptions, sink);
    // Replaces the stored columns only now that the view and the sink are done with them. The row
    // count below becomes the grid's, which may differ from the number of records walked.
    read.columns = std::move(grid);
    read.rows = placed.rows;
    read.times = std::move(placed.times);
    read.lost = std::move(placed.lost);
    read.lostIntervals = std::move(placed.lostIntervals);
    // Lost rows refused end the read before any failure of the walk after them.
    if (placed.failure) read.failure = std::move(placed.failure);
    return read;
}

}  // namespace kivclient
