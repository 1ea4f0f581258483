/*
 * Drives a recording through the file interface and turns what it yields into counts, checksums
 * and JSON text. OpenFile comes first, and its segment count bounds the later walks. ReadAll and
 * FirstRecordShape both move the file's read position, but each seeks before it reads, so they can
 * follow one another in any order. FirstRecordShape supplies the template that MakeAndDestroy
 * rebuilds without the file, while PreparedColumns takes bulk reads in the cycle Reserve, fill,
 * Commit.
 */
#include "bench_reads.h"

#include <cstdio>
#include <cstring>

#include "kiv_client.h"

Opened OpenFile(IKIVFile* file, const std::string& path)
{
    Opened opened;
    Bstr name(path);
    SAFEARRAY* names = nullptr;
    LONG items = 0;
    LONG overtimes = 0;
    opened.hr = file->OpenFileForReading(name.get(), &opened.segments, &names, &items, &overtimes);
    // The names array belongs to the caller, so it is copied into strings and destroyed here,
    // whatever the open returned.
    if (names != nullptr) {
        opened.items = ItemNames(names);
        SafeArrayDestroy(names);
    }
    return opened;
}

long long CountRecords(IKIVFile* file, LONG segments)
{
    long long total = 0;
    for (LONG s = 1; s <= segments; ++s) {
        LONG n = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        // A segment whose information cannot be had adds nothing, and the count goes on with the
        // next one.
        if (SUCCEEDED(file->GetSegmentInfo(s, &n, &start, &stop, &a, &b))) total += n;
    }
    return total;
}

// The sum wraps modulo 2^32 and is only added to, so the caller sets its starting value. Types not
// listed leave it unchanged.
void AddToChecksum(uint32_t& sum, const VARIANT& v)
{
    switch (v.vt) {
    case VT_R4: {
        uint32_t bits;
        std::memcpy(&bits, &v.fltVal, sizeof bits);
        sum += bits;
        break;
    }
    case VT_R8: {
        uint32_t halves[2];
        std::memcpy(halves, &v.dblVal, sizeof halves);
        // For 1.0 the halves are 0 and 1072693248; adding both makes their order irrelevant.
        sum += halves[0] + halves[1];
        break;
    }
    // Signed values are sign-extended before the cut to 32 bits, so -1 adds 4294967295 at every
    // integer width, which lowers the sum by one.
    case VT_I1: sum += static_cast<uint32_t>(static_cast<int64_t>(v.cVal)); break;
    case VT_UI1: sum += v.bVal; break;
    case VT_I2: sum += static_cast<uint32_t>(static_cast<int64_t>(v.iVal)); break;
    case VT_UI2: sum += v.uiVal; break;
    case VT_I4: sum += static_cast<uint32_t>(static_cast<int64_t>(v.lVal)); break;
    case VT_UI4: sum += v.ulVal; break;
    case VT_BOOL: sum += v.boolVal != VARIANT_FALSE ? 1u : 0u; break;
    case VT_BSTR: {
        const UINT length = v.bstrVal != nullptr ? SysStringLen(v.bstrVal) : 0;
        for (UINT i = 0; i < length; ++i) sum += v.bstrVal[i];
        break;
    }
    default: break;
    }
}

std::string ChecksumsJson(const std::vector<uint32_t>& sums, const std::vector<std::string>& items)
{
    // The leading comma lets the text follow other fields inside an object already begun, as
    // Field's results do.
    std::string json = ", \"sums\": {";
    for (size_t i = 0; i < sums.size(); ++i) {
        const std::string name = i < items.size() ? items[i] : "item " + std::to_string(i);
        json += (i > 0 ? ", \"" : "\"") + name + "\": " + std::to_string(sums[i]);
    }
    return json + "}";
}

// The search puts each segment's first record next and the segment's record count says how
// many follow.
long long ReadAll(IKIVFile* file, LONG segments, std::vector<uint32_t>* sums)
{
    long long n = 0;
    for (LONG s = 1; s <= segments; ++s) {
        LONG records = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        // A segment that cannot be described or found ends the whole read, not just that segment.
        if (FAILED(file->GetSegmentInfo(s, &records, &start, &stop, &a, &b)) || FAILED(file->FindRecord(s, 1))) break;
        for (LONG r = 0; r < records; ++r) {
            SAFEARRAY* record = nullptr;
            LONG count = 0;
            // The records read so far are returned, so a failure shows as a total below that of
            // CountRecords.
            if (FAILED(file->ReadDataRecord(&record, &count))) return n;
            if (sums != nullptr) {
                VARIANT* data = nullptr;
                SafeArrayAccessData(record, reinterpret_cast<void**>(&data));
                // The sums grow to the longest record met, and new entries start at zero. Sums
                // passed in are continued, not cleared.
                if (sums->size() < static_cast<size_t>(count)) sums->resize(static_cast<size_t>(count));
                for (LONG i = 0; i < count; ++i) AddToChecksum((*sums)[static_cast<size_t>(i)], data[i]);
                SafeArrayUnaccessData(record);
            }
            SafeArrayDestroy(record);
            ++n;
        }
    }
    return n;
}

bool FirstRecordShape(IKIVFile* file, Shape& shape)
{
    SAFEARRAY* record = nullptr;
    LONG count = 0;
    if (FAILED(file->FindRecord(1, 1)) || FAILED(file->ReadDataRecord(&record, &count))) return false;
    VARIANT* data = nullptr;
    const ULONG items = record->rgsabound[0].cElements;
    SafeArrayAccessData(record, reinterpret_cast<void**>(&data));
    for (ULONG i = 0; i < items; ++i) {
        shape.types.push_back(data[i].vt);
        // Items that are not texts get length 0, which keeps both vectors on the same index.
        shape.textLengths.push_back(data[i].vt == VT_BSTR ? SysStringLen(data[i].bstrVal) : 0);
        if (data[i].vt == VT_BSTR) ++shape.texts;
    }
    SafeArrayUnaccessData(record);
    SafeArrayDestroy(record);
    return true;
}

// The text must hold at least as many units as the longest text length in the shape; it may be
// null when the shape has no texts.
bool MakeAndDestroy(const Shape& shape, const OLECHAR* text, std::vector<uint32_t>* sums)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(shape.types.size()));
    if (array == nullptr) return false;
    VARIANT* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (size_t i = 0; i < shape.types.size(); ++i) {
        data[i].vt = shape.types[i];
        // This fills the eight bytes that the value types share, so it must come before the text
        // pointer, which it would otherwise overwrite. A double therefore holds the bits of i, not
        // the number i.
        data[i].llVal = static_cast<LONGLONG>(i);
        if (shape.types[i] == VT_BSTR) data[i].bstrVal = SysAllocStringLen(text, shape.textLengths[i]);
    }
    if (sums != nullptr) {
        sums->resize(shape.types.size());
        for (size_t i = 0; i < shape.types.size(); ++i) AddToChecksum((*sums)[i], data[i]);
    }
    SafeArrayUnaccessData(array);
    // Destroying an array of VARIANTs also frees the texts they hold.
    SafeArrayDestroy(array);
    return true;
}

HRESULT PreparedColumns::Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth)
{
    if (m_columns.empty()) {
        m_width = textWidth;
        // Only the first call allocates, for the full room: with room for 1000 rows and texts of
        // 13 units, a text column takes 26000 bytes and any other 8000. Later calls reuse these
        // buffers, so pointers into them stay valid.
        for (size_t i = 0; i < items; ++i) m_columns.emplace_back((types[i] == VT_BSTR ? 2 * textWidth : 8) * m_room);
    }
    // With 990 of 1000 rows committed, 10 more fit and 11 are refused, as is a different number of
    // items.
    return m_size + count <= m_room && items == m_columns.size() ? S_OK : E_OUTOFMEMORY;
}

void PreparedColumns::PutText(size_t item, size_t row, const OLECHAR* text, size_t length)
{
    // Rows count from the last Commit: with 100 committed and width 13, row 2 starts at byte 102 *
    // 26 = 2652. No terminator is written; the length must not exceed the width.
    std::memcpy(m_columns[item].data() + (m_size + row) * 2 * m_width, text, length * sizeof(OLECHAR));
}

std::vector<RecordRun> EverySegment(IKIVFile* file, LONG segments)
{
    std::vector<RecordRun> runs;
    for (LONG s = 1; s <= segments; ++s) {
        LONG records = 0, a = 0, b = 0;
        double start = 0, stop = 0;
        file->GetSegmentInfo(s, &records, &start, &stop, &a, &b);
        RecordRun run;
        run.segment = s;
        run.count = static_cast<size_t>(records);
        runs.push_back(run);
    }
    return runs;
}

void Print(const std::string& task, double seconds, long long records, const std::string& more)
{
    // Any extra fields must bring their own leading comma, since they are placed straight after
    // the record count.
    std::printf("{\"task\": \"%s\", \"seconds\": %.6f, \"records\": %lld%s}\n", task.c_str(), seconds, records,
                more.c_str());
}

std::string Field(const char* name, long long value)
{
    return std::string(", \"") + name + "\": " + std::to_string(value);
}

std::string Field(const char* name, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, ", \"%s\": %.4f", name, value);
    return text;
}
