/*
 * Reads one run of records from a file in two ways, record by record through IKIVFile and in one
 * call to ReadRecords, and describes the first point where they disagree. Both ways fill a
 * RunReads with the rows, the run's end and its text; Probe then adds what the object gives next,
 * so the position a run leaves behind is compared too. RunsThatDiffer drives this: it collects the
 * segments' record counts, lets RunsToCompare make runs of them and hands each pair of readings to
 * FirstDifference. CellOf and CellSink::Commit build the cells for the two sides and must keep
 * giving the same bits for the same value.
 */
#include "bulk_run_reads.h"

#include <cstring>

#include "kiv_file.h"
#include "time_format.h"

namespace {

// A text for a message: ASCII as it is, anything else as '?'.
std::string Printable(const std::u16string& text)
{
    std::string out;
    // Works on UTF-16 units, so a character stored as a surrogate pair gives two question marks.
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Brings a VARIANT to the form that CellSink::Commit gives a raw column value. Small integers are
// widened without their sign: -1 becomes 255 as VT_I1 and 65535 as VT_I2. Any true becomes 1,
// although VARIANT_TRUE itself is -1.
RunCell CellOf(const VARIANT& v)
{
    RunCell cell;
    cell.vt = v.vt;
    switch (v.vt) {
    case VT_BSTR:
        // The length comes from the BSTR, so embedded nulls are kept; a null BSTR leaves the text
        // empty, the same as a BSTR of length zero.
        if (v.bstrVal != nullptr) cell.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
        break;
    case VT_BOOL: cell.bits = v.boolVal != VARIANT_FALSE ? 1 : 0; break;
    case VT_I1: case VT_UI1: cell.bits = v.bVal; break;
    case VT_I2: case VT_UI2: cell.bits = v.uiVal; break;
    case VT_I4: case VT_UI4: case VT_R4: cell.bits = v.ulVal; break;
    default: std::memcpy(&cell.bits, &v.llVal, sizeof cell.bits); break;
    }
    return cell;
}

std::vector<RunCell> RowOf(SAFEARRAY* record)
{
    std::vector<RunCell> row;
    if (record == nullptr) return row;
    // Stays -1 if the bound cannot be read, which makes the loop below run zero times. The loop
    // takes the array's lower bound to be 0.
    LONG upper = -1;
    SafeArrayGetUBound(record, 1, &upper);
    void* data = nullptr;
    SafeArrayAccessData(record, &data);
    const VARIANT* values = static_cast<const VARIANT*>(data);
    for (LONG i = 0; i <= upper; ++i) row.push_back(CellOf(values[i]));
    SafeArrayUnaccessData(record);
    return row;
}

// Copies the object's last error text and frees the BSTR, which belongs to the caller; a null one
// gives an empty string.
std::u16string TakeText(IKIVFile* file)
{
    BSTR text = nullptr;
    file->GetLastError(&text);
    std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return out;
}

// A new file object with path open; null when it does not open.
CKIVFile* Opened(const std::string& path)
{
    CKIVFile* file = nullptr;
    if (FAILED(CKIVFile::Create(&file))) return nullptr;
    // The test's file names are ASCII, so each byte is one character.
    BSTR name = SysAllocStringLen(nullptr, static_cast<UINT>(path.size()));
    if (name == nullptr) {
        file->Release();
        return nullptr;
    }
    // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < path.size(); ++i) name[i] = static_cast<OLECHAR>(static_cast<unsigned char>(path[i]));
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    const HRESULT hr = file->OpenFileForReading(name, &segments, &names, &items, &overtimes);
    // The name and the array of names are freed before the result is looked at, so both ways out
    // release them. On success the caller owns the one reference to the file and must release it.
    SysFreeString(name);
    SafeArrayDestroy(names);
    if (FAILED(hr)) {
        file->Release();
        return nullptr;
    }
    return file;
}

// One ReadDataRecord: its result, and the row when it succeeds.
HRESULT ReadOne(IKIVFile* file, std::vector<RunCell>* row)
{
    SAFEARRAY* record = nullptr;
    LONG count = 0;
    const HRESULT hr = file->ReadDataRecord(&record, &count);
    // On failure the caller's row is left as it was; the array is destroyed either way.
    if (SUCCEEDED(hr)) *row = RowOf(record);
    SafeArrayDestroy(record);
    return hr;
}

// Takes the first four bytes of the cell's bits, which on a little-endian machine undoes the
// widening in CellOf, so a negative VT_I4 comes back negative.
LONG NumberOf(const RunCell& cell)
{
    LONG value = 0;
    std::memcpy(&value, &cell.bits, sizeof value);
    return value;
}

// What the object shows after a run: the next record, and the video.
void Probe(IKIVFile* file, RunReads* out)
{
    // This read moves the object on by a record, so it has to come after the run's own calls. Its
    // text is taken at once, before GetVideoFileInfo is called on the same object.
    out->nextResult = ReadOne(file, &out->next);
    out->nextText = TakeText(file);
    VARIANT_BOOL isCsv = VARIANT_FALSE;
    BSTR video = nullptr;
    file->GetVideoFileInfo(&isCsv, &video, &out->videoStart);
    if (video != nullptr) out->videoFile.assign(video, SysStringLen(video));
    SysFreeString(video);
}

// The calls of the run as a client makes them; with replay, only as many reads as the run
// took (and the one that failed), so that the object can be probed afterwards.
void RunCalls(IKIVFile* file, const RecordRun& run, RunOrder order, RunReads* out, const size_t* replay)
{
    TakeText(file);
    const auto fail = [&](HRESULT hr) {
        out->end = hr;
        out->endText = TakeText(file);
    };
    if (order == RunOrder::ByNumber) {
        for (size_t j = 0; j < run.count; ++j) {
            // Added in 64 bits, so a run that starts near the largest LONG stops at the check
            // below instead of overflowing.
            const int64_t k = static_cast<int64_t>(run.first) + static_cast<int64_t>(j);
            if (k > run.lastField || k > INT32_MAX) break;
            HRESULT hr = file->FindRecord(run.segment, static_cast<LONG>(k));
            if (FAILED(hr)) return fail(hr);
            std::vector<RunCell> row;
            if (FAILED(hr = ReadOne(file, &row))) return fail(hr);
            out->rows.push_back(row);
        }
        out->endText = TakeText(file);
        return;
    }
    const HRESULT found = file->FindRecord(run.segment, run.first);
    if (run.fromCurrent) {
        // Reading on from where a search left the reader, whatever the search gave.
        TakeText(file);
    } else if (FAILED(found)) {
        return fail(found);
    }
    while (out->rows.size() < run.count) {
        // Checked before the read: once the replay has its rows, another read would consume the
        // record that Probe is meant to see.
        if (replay != nullptr && out->rows.size() == *replay && out->end == S_OK) break;
        std::vector<RunCell> row;
        const HRESULT hr = ReadOne(file, &row);
        if (FAILED(hr)) return fail(hr);
        // The record that shows the run is over has already been read here and is dropped. With
        // lastField 9 and records numbered 8 and 10, the row for 10 ends the run and is not kept.
        if (row.size() < 2 || NumberOf(row[0]) != run.segment || NumberOf(row[1]) > run.lastField) break;
        out->rows.push_back(row);
        // When the last number itself turns up, the run ends without reading one record too many.
        if (NumberOf(row[1]) == run.lastField) break;
    }
    out->endText = TakeText(file);
}

}  // namespace

bool ReadRunByInterface(const std::string& path, const RecordRun& run, RunOrder order, RunReads* out)
{
    *out = RunReads{};
    IKIVFile* file = Opened(path);
    if (file == nullptr) return false;
    RunCalls(file, run, order, out, nullptr);
    file->Release();
    // A run that reads on consumed the record that ended it; a second object makes only the
    // calls of the rows taken, then shows what follows.
    IKIVFile* again = Opened(path);
    if (again == nullptr) return false;
    RunReads replayed;
    const size_t taken = out->rows.size();
    // The count is passed only when the first run ended without a failure. After a failure the
    // whole run is repeated, failing call included, so that Probe sees the object in the state
    // which that failure leaves.
    RunCalls(again, run, order, &replayed, order == RunOrder::ReadingOn && out->end == S_OK ? &taken : nullptr);
    Probe(again, out);
    again->Release();
    return true;
}

namespace {

// The bulk read's rows, kept as cells.
class CellSink final : public ColumnSink {
public:
    explicit CellSink(std::vector<std::vector<RunCell>>& rows) : m_rows(rows) {}

    HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t) override
    {
        m_types.assign(types, types + items);
        m_staged.assign(count, std::vector<RunCell>(items));
        // Eight bytes a row is the widest size ElementBytes gives, so the buffer is large enough
        // whatever the item's type.
        m_bytes.assign(items, std::vector<unsigned char>(count * 8));
        return S_OK;
    }
    unsigned char* Rows(size_t item) override { return m_bytes[item].data(); }
    void PutText(size_t item, size_t row, const OLECHAR* text, size_t length) override
    {
        m_staged[row][item].text.assign(text, length);
    }
    void Commit(size_t rows) override
    {
        for (size_t r = 0; r < rows; ++r) {
            std::vector<RunCell>& row = m_staged[r];
            for (size_t i = 0; i < m_types.size(); ++i) {
                RunCell& cell = row[i];
                cell.vt = m_types[i];
                if (cell.vt == VT_BSTR) continue;
                const size_t size = ElementBytes(cell.vt);
                // Values are packed by their own width, so row 3 of a VT_I2 item starts at byte 6.
                // The copy fills only the low bytes of bits on a little-endian machine; the rest
                // must still be zero for the cell to equal the one CellOf makes.
                std::memcpy(&cell.bits, m_bytes[i].data() + r * size, size);
            }
            m_rows.push_back(row);
        }
    }

private:
    static size_t ElementBytes(VARTYPE vt)
    {
        switch (vt) {
        // A boolean takes one byte in a column, not the two of a VARIANT_BOOL. It has to be 0 or
        // 1, because the byte goes into the cell unchanged and CellOf gives just those two values.
        case VT_I1: case VT_UI1: case VT_BOOL: return 1;
        case VT_I2: case VT_UI2: return 2;
        case VT_R8: return 8;
        default: return 4;
        }
    }

    std::vector<std::vector<RunCell>>& m_rows;
    std::vector<VARTYPE> m_types;
    std::vector<std::vector<RunCell>> m_staged;
    std::vector<std::vector<unsigned char>> m_bytes;
};

}  // namespace

RunReads ReadRunInBulk(const std::string& path, const RecordRun& run)
{
    RunReads out;
    CKIVFile* file = Opened(path);
    if (file == nullptr) return out;
    TakeText(file);
    if (run.fromCurrent) {
        // Reading on from where a search left the reader.
        file->FindRecord(run.segment, run.first);
        TakeText(file);
    }
    CellSink sink(out.rows);
    size_t read = 0;
    RunFailure failure;
    const HRESULT hr = file->ReadRecords(run, sink, &read, &failure);
    // Only failures are stored, as in RunCalls, so a success code other than S_OK does not count
    // as a difference.
    if (FAILED(hr)) out.end = hr;
    out.endText = TakeText(file);
    // The same object is probed without a replay: if the bulk read took a record beyond the run,
    // the next record differs from the one read by the interface.
    Probe(file, &out);
    file->Release();
    return out;
}

std::string FirstDifference(const RunReads& expected, const RunReads& actual)
{
    // The shared rows are compared before the counts, so a wrong value is reported ahead of a
    // missing row. With 5 rows against 7 and the first 5 equal, the answer is "5 rows and 7".
    const size_t common = expected.rows.size() < actual.rows.size() ? expected.rows.size() : actual.rows.size();
    for (size_t r = 0; r < common; ++r) {
        if (expected.rows[r].size() != actual.rows[r].size()) return "row " + std::to_string(r) + ": lengths differ";
        for (size_t i = 0; i < expected.rows[r].size(); ++i) {
            const RunCell& a = expected.rows[r][i];
            const RunCell& b = actual.rows[r][i];
            if (!(a == b)) {
                return "row " + std::to_string(r) + ", item " + std::to_string(i) + ": " + std::to_string(a.vt) + " " +
                       std::to_string(a.bits) + " '" + Printable(a.text) + "' and " + std::to_string(b.vt) + " " +
                       std::to_string(b.bits) + " '" + Printable(b.text) + "'";
            }
        }
    }
    if (expected.rows.size() != actual.rows.size()) {
        return std::to_string(expected.rows.size()) + " rows and " + std::to_string(actual.rows.size());
    }
    if (expected.end != actual.end) return "ends " + std::to_string(expected.end) + " and " + std::to_string(actual.end);
    if (expected.endText != actual.endText) return "end texts '" + Printable(expected.endText) + "' and '" + Printable(actual.endText) + "'";
    if (expected.nextResult != actual.nextResult || !(expected.next == actual.next)) return "the next records differ";
    if (expected.nextText != actual.nextText) return "the next record's texts differ";
    if (expected.videoFile != actual.videoFile || expected.videoStart != actual.videoStart) {
        return "videos '" + Printable(expected.videoFile) + "' " + std::to_string(expected.videoStart) + " and '" +
               Printable(actual.videoFile) + "' " + std::to_string(actual.videoStart);
    }
    return "";
}

std::vector<RecordRun> RunsToCompare(const std::vector<LONG>& records)
{
    std::vector<RecordRun> runs;
    // Goes one past the last segment, to cover a search in a segment that is not there. For
    // records {20}, segment 1 gets runs of 23 records starting at RecordRun's own first, 10, 2 (up
    // to 9), 0, and 10 again from the current position; segment 2 gets the same five kinds with a
    // count of 3 and a later start of 5.
    for (size_t s = 0; s <= records.size(); ++s) {
        const LONG count = s < records.size() && records[s] > 0 ? records[s] : 0;
        RecordRun all;
        all.segment = static_cast<LONG>(s + 1);
        // Three more than the segment holds, so an unlimited run also meets the segment's end.
        all.count = static_cast<size_t>(count) + 3;
        runs.push_back(all);
        RecordRun later = all;
        later.first = count > 10 ? count / 2 : 5;
        runs.push_back(later);
        RecordRun limited = all;
        limited.first = 2;
        limited.lastField = 9;
        runs.push_back(limited);
        RecordRun before = all;
        before.first = 0;
        runs.push_back(before);
        RecordRun onward = later;
        onward.fromCurrent = true;
        runs.push_back(onward);
    }
    return runs;
}

std::vector<std::string> RunsThatDiffer(const std::string& path, RunOrder order)
{
    std::vector<std::string> differ;
    IKIVFile* file = Opened(path);
    if (file == nullptr) return differ;
    std::vector<LONG> records;
    for (LONG segment = 1;; ++segment) {
        LONG count = 0, annotation = 0, annotationRight = 0;
        double start = 0, stop = 0;
        if (FAILED(file->GetSegmentInfo(segment, &count, &start, &stop, &annotation, &annotationRight))) break;
        records.push_back(count);
        // Bounds the loop if GetSegmentInfo keeps succeeding. The test follows the push, so at
        // most 201 counts are collected.
        if (segment > 200) break;
    }
    TakeText(file);
    file->Release();
    const bool formatBefore = g_useNewTimeFormat.load();
    for (bool newTimeFormat : {false, true}) {
        // Stored before either reading and left alone until both thread counts are done, so the
        // two sides run under the same setting.
        g_useNewTimeFormat.store(newTimeFormat);
        for (const RecordRun& base : RunsToCompare(records)) {
            RunReads expected;
            if (!ReadRunByInterface(path, base, order, &expected)) return differ;
            // One interface reading serves both thread counts. The 10 runs made for records {20}
            // thus give 20 interface readings and 40 comparisons over the two time formats.
            for (unsigned threads : {1u, 4u}) {
                RecordRun run = base;
                run.threads = threads;
                const std::string difference = FirstDifference(expected, ReadRunInBulk(path, run));
                if (difference.empty()) continue;
                differ.push_back(path + (newTimeFormat ? " new" : " old") + " segment " + std::to_string(run.segment) +
                                 " from " + std::to_string(run.first) + (run.fromCurrent ? " on" : "") + " last " +
                                 std::to_string(run.lastField) + ", " + std::to_string(threads) +
                                 " threads: " + difference);
            }
        }
    }
    g_useNewTimeFormat.store(formatBefore);
    return differ;
}
