// The bulk read of a Mirvex file: runs of records (ReadRecordRun) and records read alone
// (ReadRecordInto, the record code of ReadDataRecord) go through the one decoder of the record
// layout into the columns of a ColumnSink, so every value is decoded as ReadDataRecord decodes
// it, without a record array.
#include <vector>

#include "reader_mirvex_format.h"
#include "time_text.h"

namespace {

// The sink that ReadRecordInto and ReadRecordRun write to: row row of the reserved rows, or
// the run's rows from there on.
class ColumnRows {
public:
    ColumnRows(ColumnSink& sink, std::vector<unsigned char*>& rows) : m_sink(sink), m_rows(rows) {}

    size_t row = 0;

    HRESULT Begin(size_t length) { return length == m_rows.size() ? S_OK : E_UNEXPECTED; }

    // Values that take the VARIANT conversion are read record by record, so that a failing
    // one fails its own record.
    bool BeginRun(size_t length, const std::vector<StoredValuePlan>& plans)
    {
        if (length != m_rows.size()) return false;
        for (const StoredValuePlan& plan : plans) {
            if (StoredKindOf(plan) == StoredKind::General) return false;
        }
        return true;
    }
    template <typename T, typename ValueOf>
    void FillRun(size_t i, VARTYPE, size_t count, ValueOf valueOf)
    {
        unsigned char* rows = m_rows[i];
        for (size_t r = 0; r < count; ++r) PutRow(rows, row + r, static_cast<T>(valueOf(r)));
    }
    template <typename SecondsOf>
    HRESULT FillTimeTextRun(size_t i, size_t count, SecondsOf secondsOf)
    {
        for (size_t r = 0; r < count; ++r) {
            OLECHAR text[20];
            const int length = FormatTimeText(secondsOf(r), text);
            m_sink.PutText(i, row + r, text, static_cast<size_t>(length));
        }
        return S_OK;
    }
    HRESULT SetStoredRun(size_t first, const std::vector<StoredValuePlan>& plans, const uint8_t* bytes,
                         size_t stride, size_t count)
    {
        size_t offset = 0;
        for (size_t j = 0; j < plans.size(); ++j) {
            const StoredValuePlan& plan = plans[j];
            const uint8_t* values = bytes + offset;
            offset += plan.size;
            unsigned char* rows = m_rows[first + j];
            if (StoredKindOf(plan) == StoredKind::General) {
                // Only a record read alone gets here: a run takes no such value.
                for (size_t r = 0; r < count; ++r) {
                    uint16_t skipCount = 0;
                    VARIANT value;
                    const HRESULT hr = StoredBytesToVariant(plan, values + r * stride, &value, &skipCount);
                    if (FAILED(hr)) return hr;
                    PutVariant(first + j, row + r, value);
                }
                continue;
            }
            const bool flag = StoredValueType(plan) == VT_BOOL;
            WithStoredDecoder(StoredKindOf(plan), plan.scale, [&](auto, auto decode) {
                for (size_t r = 0; r < count; ++r) {
                    const auto value = decode(values + r * stride);
                    if (flag) {
                        PutRow(rows, row + r, value != 0);
                    } else {
                        PutRow(rows, row + r, value);
                    }
                }
            });
        }
        return S_OK;
    }

private:
    void PutVariant(size_t i, size_t at, const VARIANT& v)
    {
        unsigned char* rows = m_rows[i];
        switch (v.vt) {
        case VT_BOOL: PutRow(rows, at, v.boolVal != VARIANT_FALSE); break;
        case VT_I1: PutRow(rows, at, v.cVal); break;
        case VT_UI1: PutRow(rows, at, v.bVal); break;
        case VT_I2: PutRow(rows, at, v.iVal); break;
        case VT_UI2: PutRow(rows, at, v.uiVal); break;
        case VT_I4: PutRow(rows, at, v.lVal); break;
        case VT_UI4: PutRow(rows, at, v.ulVal); break;
        case VT_R4: PutRow(rows, at, v.fltVal); break;
        default: break;
        }
    }

    ColumnSink& m_sink;
    // Held by reference: ReadRecordsChecked refills the pointers after each Reserve, and the
    // setters then write through the new ones.
    std::vector<unsigned char*>& m_rows;
};

}  // namespace

// The types must agree with what the ColumnRows setters write: SetI4 takes columns 0 and 1 as
// segment and field, and a VT_BSTR column gets no row pointer. The old time format uses two time
// columns and the new one a single column, so later positions are asked of the layout.
std::vector<VARTYPE> ReaderMirvexFormat::ItemTypes(bool newTimeFormat) const
{
    const ReportedItemLayout layout(m_items.size(), m_binocular, newTimeFormat);
    std::vector<VARTYPE> types(layout.Length(), VT_EMPTY);
    types[0] = VT_I4;
    types[1] = VT_I4;
    if (newTimeFormat) {
        types[2] = VT_R8;
    } else {
        types[2] = VT_BSTR;
        types[3] = VT_R8;
    }
    for (size_t f = 0; f < layout.FlagCount(); ++f) types[layout.FirstFlag() + f] = VT_BOOL;
    for (size_t j = 0; j < m_valuePlans.size(); ++j) types[layout.FirstStoredValue() + j] = StoredValueType(m_valuePlans[j]);
    if (m_binocular) {
        types[layout.FirstSimulated()] = VT_I1;
        types[layout.FirstSimulated() + 1] = VT_I1;
    }
    return types;
}

HRESULT ReaderMirvexFormat::ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure)
{
    *read = 0;
    // Every failure of a Mirvex read has its text, the same as ReadDataRecord's.
    *failure = RunFailure{};
    HRESULT hr = run.fromCurrent ? S_OK : FindRecord(run.segment, run.first);
    if (FAILED(hr) || run.count == 0) return hr;
    const std::vector<VARTYPE> types = ItemTypes(UseNewTimeFormat());
    std::vector<unsigned char*> rows(types.size());
    ColumnRows columns(sink, rows);
    // Fields only grow within a segment, so after a record at the last field no further record
    // of the run can follow, and none is read.
    bool lastTaken = false;
    const auto accept = [&](LONG segment, LONG field) {
        if (lastTaken || segment != run.segment || field > run.lastField) return false;
        if (field == run.lastField) lastTaken = true;
        return true;
    };
    while (*read < run.count) {
        const size_t left = run.count - *read;
        const size_t step = left < kBulkStepRows ? left : kBulkStepRows;
        if (FAILED(hr = sink.Reserve(types.data(), types.size(), step, 19))) return hr;
        for (size_t i = 0; i < types.size(); ++i) rows[i] = types[i] == VT_BSTR ? nullptr : sink.Rows(i);
        columns.row = 0;
        bool ended = false;
        while (columns.row < step && !ended) {
            size_t taken = 0;
            hr = ReadRecordRun(columns, step - columns.row, accept, &taken);
            if (SUCCEEDED(hr) && taken > 0) {
                columns.row += taken;
                ended = lastTaken;
                continue;
            }
            if (SUCCEEDED(hr)) {
                // One record the way ReadDataRecord reads it; one that the run does not take
                // is left unread.
                const int32_t segment = m_curSegment, videoField = m_curVideoField;
                const int64_t filePos = m_curFilePos, streamPos = m_streamPos;
                LONG readSegment = 0, readField = 0;
                hr = ReadRecordInto(columns, &readSegment, &readField);
                if (SUCCEEDED(hr) && !accept(readSegment, readField)) {
                    m_curSegment = segment;
                    m_curVideoField = videoField;
                    m_curFilePos = filePos;
                    m_streamPos = streamPos;
                    ended = true;
                    continue;
                }
            }
            if (FAILED(hr)) {
                sink.Commit(columns.row);
                *read += columns.row;
                return hr;
            }
            ++columns.row;
            ended = lastTaken;
        }
        sink.Commit(columns.row);
        *read += columns.row;
        if (ended) break;
    }
    return S_OK;
}
