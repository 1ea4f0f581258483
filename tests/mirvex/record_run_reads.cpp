/*
 * Reads the records of an open reader into rows of plain values, once singly and once in runs, so
 * that the two results can be compared item by item. Both ways hand the reader the same sink,
 * which stages values and adds them to the caller's rows only on a commit. The run way falls back
 * to the single read whenever a run takes nothing, so both normally meet the end of the reads in
 * the same code.
 */
#include "record_run_reads.h"

#include <cstring>

#include "last_error.h"
#include "reader_mirvex_format.h"
#include "time_text.h"

namespace {

ReadValue ValueOf(const VARIANT& v)
{
    ReadValue out;
    out.vt = v.vt;
    if (v.vt == VT_BSTR) {
        // A null BSTR gives the same empty text as an empty string.
        if (v.bstrVal != nullptr) out.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
    } else {
        std::memcpy(&out.bits, &v.llVal, sizeof out.bits);
    }
    return out;
}

template <typename T>
ReadValue Number(VARTYPE vt, T value)
{
    ReadValue out;
    out.vt = vt;
    // Copies only the value's own bytes over zeroed bits, so equal numbers of one type compare
    // equal; T may have at most eight bytes.
    std::memcpy(&out.bits, &value, sizeof value);
    return out;
}

// Takes each value as the record array would hold it; a run's values go into rows behind the
// last record, one item at a time.
class TableSink {
public:
    explicit TableSink(std::vector<std::vector<ReadValue>>& rows) : m_rows(rows) {}

    // A record read alone is handed over as a run of one.
    HRESULT Begin(size_t length)
    {
        m_length = length;
        // Drops whatever an uncommitted record left, and leaves one row so that Cell with a count
        // of 1 keeps it.
        m_run.assign(1, std::vector<ReadValue>(length));
        return S_OK;
    }
    void CommitRecord() { CommitRun(1); }

    bool BeginRun(size_t length, const std::vector<StoredValuePlan>&)
    {
        // The number of records is not known yet, so Cell makes the rows when the first value
        // arrives.
        m_length = length;
        return true;
    }
    template <typename T, typename ValueOf>
    void FillRun(size_t position, VARTYPE vt, size_t count, ValueOf valueOf)
    {
        for (size_t r = 0; r < count; ++r) {
            ReadValue& cell = Cell(r, position, count);
            if (vt == VT_BOOL) {
                // Any nonzero value becomes VARIANT_TRUE, which is -1: a stored 1 is kept as the
                // bytes FF FF.
                cell = Number(VT_BOOL, static_cast<VARIANT_BOOL>(valueOf(r) != 0 ? VARIANT_TRUE : VARIANT_FALSE));
            } else {
                cell = Number(vt, static_cast<T>(valueOf(r)));
            }
        }
    }
    template <typename SecondsOf>
    HRESULT FillTimeTextRun(size_t position, size_t count, SecondsOf secondsOf)
    {
        for (size_t r = 0; r < count; ++r) Cell(r, position, count) = Text(secondsOf(r));
        return S_OK;
    }
    HRESULT SetStoredRun(size_t first, const std::vector<StoredValuePlan>& plans, const uint8_t* bytes, size_t stride,
                         size_t count)
    {
        for (size_t r = 0; r < count; ++r) {
            // Records lie stride bytes apart, with their values packed from the start of each.
            // With a stride of 16 and sizes 1 and 2, the second value of row 1 is read at byte 17.
            const uint8_t* values = bytes + r * stride;
            for (size_t j = 0; j < plans.size(); ++j) {
                const HRESULT hr = Stored(plans[j], values, &Cell(r, first + j, count));
                if (FAILED(hr)) return hr;
                values += plans[j].size;
            }
        }
        return S_OK;
    }
    void CommitRun(size_t count)
    {
        // The count must be the one the values were filled with, as it indexes the staged rows.
        for (size_t r = 0; r < count; ++r) m_rows.push_back(m_run[r]);
        m_run.clear();
    }

private:
    ReadValue& Cell(size_t row, size_t position, size_t count)
    {
        // Sizes the table once per run: a count of 3 and a length of 5 give three rows of five
        // empty values, which later fills with the same count keep. This relies on the commit
        // having emptied the table.
        if (m_run.size() != count) m_run.assign(count, std::vector<ReadValue>(m_length));
        return m_run[row][position];
    }
    static ReadValue Text(double seconds)
    {
        OLECHAR text[20];
        const int length = FormatTimeText(seconds, text);
        ReadValue out;
        out.vt = VT_BSTR;
        out.text.assign(text, static_cast<size_t>(length));
        return out;
    }
    static HRESULT Stored(const StoredValuePlan& plan, const uint8_t* bytes, ReadValue* out)
    {
        VARIANT value;
        value.vt = VT_EMPTY;
        uint16_t skipCount = 0;
        const HRESULT hr = StoredBytesToVariant(plan, bytes, &value, &skipCount);
        if (SUCCEEDED(hr)) *out = ValueOf(value);
        return hr;
    }

    std::vector<std::vector<ReadValue>>& m_rows;
    size_t m_length = 0;
    std::vector<std::vector<ReadValue>> m_run;
};

// Reads one record the single way; false when the reads end here.
bool ReadOne(ReaderMirvexFormat& reader, TableSink& sink, RecordReads& out, int32_t lastField)
{
    LONG field = 0;
    const HRESULT hr = reader.ReadRecordInto(sink, nullptr, &field);
    if (FAILED(hr)) {
        out.end = hr;
        BSTR text = nullptr;
        TakeLastErrorText(&text);
        if (text != nullptr) out.endText.assign(text, SysStringLen(text));
        SysFreeString(text);
        return false;
    }
    // The record stays uncommitted and the end stays S_OK, which tells a reached limit from a
    // failure. With a limit of 1300, field 1300 is kept and 1301 ends the reads.
    if (field > lastField) return false;
    sink.CommitRecord();
    return true;
}

}  // namespace

RecordReads ReadByRecords(ReaderMirvexFormat& reader, size_t maxRecords, int32_t lastField)
{
    RecordReads out;
    TableSink sink(out.records);
    while (out.records.size() < maxRecords && ReadOne(reader, sink, out, lastField)) {
    }
    return out;
}

RecordReads ReadByRuns(ReaderMirvexFormat& reader, size_t maxRecords, int32_t lastField)
{
    RecordReads out;
    TableSink sink(out.records);
    while (out.records.size() < maxRecords) {
        size_t count = 0;
        const auto accept = [&](LONG, LONG field) { return field <= lastField; };
        // Asks only for what is still wanted: with 60 of 100 records kept, at most 40.
        const HRESULT hr = reader.ReadRecordRun(sink, maxRecords - out.records.size(), accept, &count);
        if (FAILED(hr)) {
            out.end = hr;
            return out;
        }
        if (count > 0) {
            sink.CommitRun(count);
            continue;
        }
        // An empty run is not the end. The single read either adds a record, after which runs are
        // tried again, or ends the loop, so each pass makes progress.
        if (!ReadOne(reader, sink, out, lastField)) break;
    }
    return out;
}

const std::vector<ReadWay>& ReadWays()
{
    static const std::vector<ReadWay> ways = {
        {"record read", ReadByRecords},
        {"run read", ReadByRuns},
    };
    return ways;
}

std::string FirstDifference(const RecordReads& a, const RecordReads& b)
{
    // Compares the shared records before the counts, so the message names the earliest differing
    // record even when one read is shorter.
    const size_t common = a.records.size() < b.records.size() ? a.records.size() : b.records.size();
    for (size_t r = 0; r < common; ++r) {
        if (a.records[r].size() != b.records[r].size()) return "record " + std::to_string(r) + ": lengths differ";
        for (size_t i = 0; i < a.records[r].size(); ++i) {
            if (!(a.records[r][i] == b.records[r][i])) {
                return "record " + std::to_string(r) + ", item " + std::to_string(i) + ": types " +
                       std::to_string(a.records[r][i].vt) + " and " + std::to_string(b.records[r][i].vt);
            }
        }
    }
    if (a.records.size() != b.records.size()) {
        return std::to_string(a.records.size()) + " records and " + std::to_string(b.records.size());
    }
    if (a.end != b.end) return "ends " + std::to_string(a.end) + " and " + std::to_string(b.end);
    if (a.endText != b.endText) return "end texts differ";
    return "";
}

bool OpenForReading(ReaderMirvexFormat& reader, const std::string& path)
{
    BSTR name = SysAllocStringLen(nullptr, static_cast<UINT>(path.size()));
    if (name == nullptr) return false;
    // Going through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would widen to 0xFFE9.
    for (size_t i = 0; i < path.size(); ++i) name[i] = static_cast<OLECHAR>(static_cast<unsigned char>(path[i]));
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    const HRESULT hr = reader.OpenFileForReading(name, &segments, &names, &items, &overtimes);
    SysFreeString(name);
    SafeArrayDestroy(names);
    return SUCCEEDED(hr);
}
