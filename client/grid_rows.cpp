/*
 * Puts records on the rate grid one at a time while holding only three rows: the record before,
 * the current record and one lost row built on demand. Push places a record and counts the fields
 * missing since the last one; Row then builds each lost row from the two neighbours, or gives the
 * record itself. The rows own their VARIANTs, so values are copied in, and cleared on reuse and at
 * the end. The rows of one Push must be fetched before the next, which replaces both neighbours.
 */
#include "grid_rows.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace kivclient {
namespace {

// A number of a record's item, for the fill rules (booleans are none); NaN for a value that is
// not a number.
double NumberOf(const VARIANT& value)
{
    if (value.vt == VT_R8) return value.dblVal;
    if (value.vt == VT_R4) return value.fltVal;
    const std::optional<int64_t> integer = value.vt == VT_BOOL ? std::nullopt : IntegerOf(value);
    return integer ? static_cast<double>(*integer) : std::nan("");
}

// A filled number in the item's own type (that of the record before).
void SetNumber(VARIANT& out, VARTYPE type, double number)
{
    // The clear leaves VT_EMPTY, which stands if the number is NaN or the type is not numeric,
    // because vt is set last.
    VariantClear(&out);
    if (std::isnan(number)) return;
    switch (type) {
    case VT_I1: out.cVal = static_cast<CHAR>(number); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(number); break;
    case VT_I2: out.iVal = static_cast<SHORT>(number); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(number); break;
    case VT_I4: out.lVal = static_cast<LONG>(number); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(number); break;
    case VT_R4: out.fltVal = static_cast<float>(number); break;
    case VT_R8: out.dblVal = number; break;
    default: return;
    }
    out.vt = type;
}

void SetText(VARIANT& out, const std::u16string& text)
{
    VariantClear(&out);
    BSTR copy = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    // Checked before vt is set, because a null BSTR would otherwise pass as an empty text.
    if (copy == nullptr) throw std::bad_alloc();
    out.vt = VT_BSTR;
    out.bstrVal = copy;
}

void Copy(std::vector<VARIANT>& row, const VARIANT* values)
{
    for (size_t i = 0; i < row.size(); ++i) {
        VariantClear(&row[i]);
        // VariantCopy duplicates a string, so the caller may free its own values after Push.
        if (FAILED(VariantCopy(&row[i], &values[i]))) throw std::bad_alloc();
    }
}

void Clear(std::vector<VARIANT>& row)
{
    for (VARIANT& value : row) VariantClear(&value);
}

}  // namespace

// The placer is built from m_layout and not from the parameter, which has been moved from by then;
// this relies on m_layout being declared first.
GridRows::GridRows(GridLayout layout, TimeBase& base)
    : m_layout(std::move(layout)), m_base(base), m_clock(base.Clock()), m_placer(m_layout)
{
    for (std::vector<VARIANT>* row : {&m_previous, &m_current, &m_row}) {
        row->resize(m_layout.fill.size());
        for (VARIANT& value : *row) VariantInit(&value);
    }
}

GridRows::~GridRows()
{
    Clear(m_previous);
    Clear(m_current);
    Clear(m_row);
}

size_t GridRows::Push(LONG segment, int64_t field, int64_t skip, const VARIANT* values)
{
    // The clock is a copy, so it is taken again once the base has the start of a new segment.
    if (!m_clock.stampTimes && m_clock.starts.count(segment) == 0) {
        m_base.Start(segment);
        m_clock = m_base.Clock();
    }
    const int64_t place = m_placer.Place(segment, field, skip);
    int64_t lost = 0;
    // Places 10 and then 14 give 14 - 10 - 1 = 3 lost rows. The first record, a new segment or a
    // place that does not move on gives 0.
    if (m_started && segment == m_segment && place > m_place + 1) lost = place - m_place - 1;
    if (lost > RateGrid::kMaxLostFields) {
        throw std::length_error("more than " + std::to_string(RateGrid::kMaxLostFields) +
                                " lost video fields before one record: too many to give rows");
    }
    // The swap makes the last record the previous one without copying; Copy then clears the older
    // values.
    m_previous.swap(m_current);
    Copy(m_current, values);
    m_started = true;
    m_segment = segment;
    m_place = place;
    m_lost = lost;
    return static_cast<size_t>(lost);
}

const std::vector<VARIANT>& GridRows::Row(size_t index)
{
    if (index >= static_cast<size_t>(m_lost)) return m_current;
    const size_t items = m_layout.fill.size();
    const int64_t k = static_cast<int64_t>(index) + 1;
    // The fields lost lie between the place of the record before and m_place.
    const LostRow lost{m_segment, m_place - m_lost - 1 + k, k, m_lost};
    std::vector<double> numbers(items, std::nan(""));
    for (size_t i = 0; i < items; ++i) {
        const LostFill rule = m_layout.fill[i];
        VariantClear(&m_row[i]);
        // Text items wait for the second loop, since their basis may come later in the item order.
        if (rule == LostFill::TimeText || rule == LostFill::StampText) continue;
        numbers[i] = LostValue(rule, m_clock, lost, NumberOf(m_previous[i]), NumberOf(m_current[i]));
        SetNumber(m_row[i], m_previous[i].vt, numbers[i]);
    }
    // The texts from the numbers just filled.
    for (size_t i = 0; i < items; ++i) {
        const int basis = m_layout.BasisOf(i);
        if (basis < 0 || std::isnan(numbers[static_cast<size_t>(basis)])) continue;
        const double seconds = numbers[static_cast<size_t>(basis)];
        SetText(m_row[i], m_layout.fill[i] == LostFill::TimeText ? TimeTextOf(seconds) : StampTextOf(seconds));
    }
    return m_row;
}

}  // namespace kivclient
