#include "grid_columns.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "column_read.h"
#include "record_window.h"

namespace kivclient {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool IsText(VARTYPE vt) { return vt == VT_BSTR || vt == VT_EMPTY; }
bool IsFloat(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8; }

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Whether an item of type vt can hold value as it is.
bool Holds(VARTYPE vt, double value)
{
    const auto within = [&](double low, double high) { return value >= low && value <= high && std::trunc(value) == value; };
    switch (vt) {
    case VT_I1: return within(-128.0, 127.0);
    case VT_UI1: return within(0.0, 255.0);
    case VT_I2: return within(-32768.0, 32767.0);
    case VT_UI2: return within(0.0, 65535.0);
    case VT_I4: return within(-2147483648.0, 2147483647.0);
    case VT_UI4: return within(0.0, 4294967295.0);
    case VT_BOOL: return value == 0.0 || value == 1.0;
    case VT_R4: return std::isnan(value) || std::fabs(value) <= FLT_MAX;
    default: return true;
    }
}

std::u16string NumberText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return Ascii(text);
}

// Lost rows that cannot be given, and the stored rows before them.
struct Refused {
    Failure failure;
    size_t keepRows;
};

// The first rows of stored columns.
class FirstRows final : public StoredColumns {
public:
    FirstRows(const StoredColumns& stored, size_t rows) : m_stored(stored), m_rows(rows) {}
    size_t Rows() const override { return m_rows; }
    VARTYPE Type(size_t item) const override { return m_stored.Type(item); }
    double Number(size_t item, size_t row) const override { return m_stored.Number(item, row); }
    std::optional<int64_t> Record(size_t row) const override { return m_stored.Record(row); }

private:
    const StoredColumns& m_stored;
    size_t m_rows;
};

// Reads the stored rows' places through the view: segment, record number, field (or frame)
// and the fields lost right before each, all in 64 bits, since the frame numbers of a damaged
// file can lie anywhere in their 32 bits.
struct Placement {
    std::vector<LONG> segments;
    std::vector<int64_t> numbers;
    std::vector<int64_t> fields;
    std::vector<int64_t> skips;
};

class Reader {
public:
    Reader(Recording& recording, const StoredColumns& stored) : m_recording(recording), m_stored(stored) {}

    // The integer value of an item, or fallback where the item holds none.
    int64_t IntegerAt(int item, size_t row, int64_t fallback) const
    {
        if (item < 0 || static_cast<size_t>(item) >= m_recording.Items().size()) return fallback;
        const VARTYPE vt = m_stored.Type(static_cast<size_t>(item));
        if (IsText(vt) || IsFloat(vt)) return fallback;
        return static_cast<int64_t>(m_stored.Number(static_cast<size_t>(item), row));
    }

    std::vector<double> Numbers(size_t item) const
    {
        std::vector<double> values(m_stored.Rows());
        for (size_t row = 0; row < values.size(); ++row) values[row] = m_stored.Number(item, row);
        return values;
    }

    Placement Place(const GridLayout& layout, int skipItem) const
    {
        Placement placement;
        const size_t rows = m_stored.Rows();
        const bool carries = m_recording.CarriesField();
        for (size_t row = 0; row < rows; ++row) {
            const int64_t record = m_stored.Record(row).value_or(static_cast<int64_t>(row) + 1);
            // Records that carry their place hold it in the layout's segment and field items.
            const LONG segment = carries ? static_cast<LONG>(IntegerAt(layout.segmentItem, row, 1)) : 1;
            const int64_t number = carries ? IntegerAt(layout.fieldItem, row, record) : record;
            placement.segments.push_back(segment);
            placement.numbers.push_back(number);
            placement.fields.push_back(carries ? number : IntegerAt(layout.fieldItem, row, number));
            placement.skips.push_back(IntegerAt(skipItem, row, 0));
        }
        return placement;
    }

    // Refuses the lost rows after the stored row before: what the read keeps with errors="keep"
    // ends there.
    [[noreturn]] void Refuse(size_t before, LONG segment, std::u16string reason) const
    {
        const std::optional<int64_t> record = m_stored.Record(before);
        FailureContext context;
        context.path = m_recording.Path();
        context.operation = "ReadDataRecord";
        context.segment = segment;
        context.record = record;
        context.hresult = E_UNEXPECTED;
        context.reason = std::move(reason);
        throw Refused{Failure(FailureKind::Damaged, std::move(context)), before + 1};
    }

private:
    Recording& m_recording;
    const StoredColumns& m_stored;
};

// Per item, whether it is an eye's value that its recognition marks, and the rows where it does.
std::vector<std::vector<uint8_t>> NotObtained(const std::vector<std::u16string>& items, const StoredColumns& stored)
{
    std::vector<std::vector<uint8_t>> marks(items.size());
    const std::vector<int> cover = RecognitionCover(items);
    for (size_t item = 0; item < items.size() && item < cover.size(); ++item) {
        if (cover[item] < 0) continue;
        const size_t recognition = static_cast<size_t>(cover[item]);
        if (IsText(stored.Type(recognition)) || IsText(stored.Type(item))) continue;
        std::vector<uint8_t>& mark = marks[item];
        mark.resize(stored.Rows());
        for (size_t row = 0; row < mark.size(); ++row) mark[row] = stored.Number(recognition, row) == 0;
    }
    return marks;
}

GridColumns Assemble(Recording& recording, const StoredColumns& stored, const GridOptions& options, GridSink& sink)
{
    const std::vector<std::u16string>& items = recording.Items();
    const size_t count = stored.Rows();
    const Reader reader(recording, stored);
    TimeBase base(recording);
    const GridLayout layout = GridLayout::For(items, recording.CarriesField(), base.SkipItem());
    GridColumns out;
    out.rows = count;

    std::vector<std::vector<uint8_t>> notObtained(items.size());
    if (options.invalidMissing) notObtained = NotObtained(items, stored);
    const auto storedNumbers = [&](size_t item) {
        std::vector<double> values = reader.Numbers(item);
        if (!notObtained[item].empty() && IsFloat(stored.Type(item))) {
            for (size_t row = 0; row < count; ++row) {
                if (notObtained[item][row]) values[row] = kNaN;
            }
        }
        return values;
    };
    const auto storedMissing = [&](size_t item) {
        return notObtained[item].empty() ? std::vector<uint8_t>(count, 0) : notObtained[item];
    };

    Placement placement;
    std::vector<double> times;
    if (options.lostRows || options.times) {
        placement = reader.Place(layout, base.SkipItem());
        // The times after the read: the time base may read the records before a window's first.
        times.reserve(count);
        const bool timeItem = base.Item() >= 0 && !IsText(stored.Type(static_cast<size_t>(base.Item())));
        for (size_t row = 0; row < count; ++row) {
            times.push_back(timeItem ? stored.Number(static_cast<size_t>(base.Item()), row)
                                     : base.Next(placement.segments[row], placement.numbers[row], placement.skips[row]));
        }
    }

    if (!options.lostRows) {
        for (size_t item = 0; item < items.size(); ++item) {
            const VARTYPE vt = stored.Type(item);
            if (IsText(vt)) {
                std::vector<int64_t> sources(count);
                for (size_t row = 0; row < count; ++row) sources[row] = static_cast<int64_t>(row);
                sink.PutTexts(item, sources, nullptr, std::vector<uint8_t>(count, 0), false);
            } else {
                const bool marked = !notObtained[item].empty() && !IsFloat(vt);
                sink.PutNumbers(item, storedNumbers(item), storedMissing(item), marked);
            }
        }
        out.times = std::move(times);
        out.lost.assign(count, 0);
        return out;
    }

    RateGrid grid(base.Clock());
    GridPlacer placer(layout);
    for (size_t row = 0; row < count; ++row) {
        const LONG segment = placement.segments[row];
        grid.Add(segment, placer.Place(segment, placement.fields[row], placement.skips[row]), times[row]);
    }
    std::vector<int64_t> sources;
    try {
        sources = grid.Sources();
    } catch (const std::length_error&) {
        // Named by the loss at which the rows pass the limit.
        int64_t total = 0;
        for (const LostInterval& lost : grid.Lost()) {
            total += lost.fields;
            if (total <= RateGrid::kMaxLostFields) continue;
            reader.Refuse(lost.before, lost.segment,
                          u"the fields lost after this record bring the lost fields of the read to more than " +
                              Ascii(std::to_string(RateGrid::kMaxLostFields)) + u", too many to give rows");
        }
        throw;
    }
    const size_t rows = sources.size();
    // Per lost row: the stored record right before it, for the errors that name a place.
    const auto before = [&](size_t row) {
        while (row > 0 && sources[row] < 0) --row;
        return static_cast<size_t>(sources[row]);
    };

    // The grid columns of the items whose values make a text item's lost texts.
    std::vector<bool> isBasis(items.size(), false);
    for (size_t item = 0; item < items.size(); ++item) {
        const int basis = layout.BasisOf(item);
        if (basis >= 0 && static_cast<size_t>(basis) < items.size()) isBasis[static_cast<size_t>(basis)] = true;
    }
    std::vector<std::vector<double>> filled(items.size());
    std::vector<bool> isText(items.size());
    for (size_t item = 0; item < items.size(); ++item) {
        const VARTYPE vt = stored.Type(item);
        const LostFill rule = item < layout.fill.size() ? layout.fill[item] : LostFill::Missing;
        isText[item] = IsText(vt);
        if (isText[item]) continue;
        const std::vector<double> values = storedNumbers(item);
        const std::vector<uint8_t> missing = storedMissing(item);
        std::vector<double> column(rows);
        std::vector<uint8_t> columnMissing(rows, 0);
        if (FillsNumber(rule)) {
            column = grid.Expand(rule, values.data());
            for (size_t row = 0; row < rows; ++row) {
                if (sources[row] >= 0) {
                    columnMissing[row] = missing[static_cast<size_t>(sources[row])];
                    continue;
                }
                if (!IsFloat(vt)) column[row] = std::round(column[row]);
                if (!Holds(vt, column[row])) {
                    const size_t at = before(row);
                    reader.Refuse(at, placement.segments[at],
                                  u"the rows of the fields lost after this record would give item '" + items[item] +
                                      u"' the value " +
                                      NumberText(column[row]) + u", which its type " + Ascii(VariantTypeName(vt)) +
                                      u" cannot hold");
                }
            }
            if (isBasis[item]) filled[item] = column;
        } else {
            for (size_t row = 0; row < rows; ++row) {
                if (sources[row] < 0) {
                    column[row] = IsFloat(vt) ? kNaN : 0;
                    columnMissing[row] = 1;
                } else {
                    column[row] = values[static_cast<size_t>(sources[row])];
                    columnMissing[row] = missing[static_cast<size_t>(sources[row])];
                }
            }
        }
        sink.PutNumbers(item, std::move(column), std::move(columnMissing), !IsFloat(vt));
    }
    // Text items that lost rows fill from their basis: the time text from "total_secs", the
    // scene time stamp from "time_secs".
    for (size_t item = 0; item < items.size(); ++item) {
        if (!isText[item]) continue;
        const int basis = layout.BasisOf(item);
        std::vector<uint8_t> missing(rows, 0);
        if (basis >= 0 && !filled[static_cast<size_t>(basis)].empty() && stored.Type(item) == VT_BSTR) {
            const std::vector<double>& seconds = filled[static_cast<size_t>(basis)];
            const LostFill rule = layout.fill[item];
            const LostText text = [&seconds, rule](size_t row) {
                return rule == LostFill::TimeText ? TimeTextOf(seconds[row]) : StampTextOf(seconds[row]);
            };
            sink.PutTexts(item, sources, &text, std::move(missing), true);
            continue;
        }
        for (size_t row = 0; row < rows; ++row) missing[row] = sources[row] < 0;
        sink.PutTexts(item, sources, nullptr, std::move(missing), true);
    }
    out.rows = rows;
    out.times = grid.Times();
    out.lost.assign(rows, 0);
    for (size_t row = 0; row < rows; ++row) out.lost[row] = sources[row] < 0;
    out.lostIntervals = grid.Lost();
    return out;
}

}  // namespace

GridColumns AssembleGrid(Recording& recording, const StoredColumns& stored, const GridOptions& options, GridSink& sink)
{
    try {
        return Assemble(recording, stored, options, sink);
    } catch (Refused& refused) {
        if (!options.keep) throw refused.failure;
        // The items are checked one after another, so a later item can refuse a loss before the
        // one an earlier item refused: the rows are cut again until none is refused, each cut
        // shorter than the last, and the earliest refusal is the read's failure.
        Refused last = std::move(refused);
        for (;;) {
            try {
                GridColumns out = Assemble(recording, FirstRows(stored, last.keepRows), options, sink);
                out.failure = std::move(last.failure);
                return out;
            } catch (Refused& again) {
                if (again.keepRows >= last.keepRows) throw again.failure;
                last = std::move(again);
            }
        }
    }
}

}  // namespace kivclient
