// The bulk read of a Vistrel file: records found by number through the line index, the lines
// read in large pieces and parsed straight into the columns, on several threads where the
// run is long. Each line is parsed by the same code as ReadDataRecord's.
#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "item_list.h"
#include "last_error.h"
#include "line_window.h"
#include "text_conversion.h"
#include "reader_vistrel2.h"

namespace {

// A thread takes no fewer records than this.
constexpr size_t kRowsPerThread = 8192;
// The item of the time stamp text.
constexpr size_t kTimeStampItem = 3;

// What parsing a range of rows found: the first row whose line cannot be read (the range's
// end when every line could), the last row before it whose line names a video, and the rows
// whose time stamp is not plain ASCII, which the calling thread converts afterwards.
struct RangeOutcome {
    size_t failure = 0;
    // Why the line of the failure row was not taken: it cannot be read, or it is too short to
    // be the data line the index found there.
    RunStop stop = RunStop::None;
    size_t videoRow = SIZE_MAX;
    size_t nextRelative = 0;  // where the line after the range's last read line begins
    bool outOfMemory = false;  // a parsing thread ran out of memory
    std::vector<size_t> wideRows;
};

// Joins the parsing threads however the piece ends: memory that runs out for the next piece,
// or a thread that cannot be started, leaves the read while the others still parse.
struct JoinedWorkers {
    std::vector<std::thread> threads;
    ~JoinedWorkers() { Join(); }
    void Join()
    {
        for (std::thread& thread : threads) {
            if (thread.joinable()) thread.join();
        }
        threads.clear();
    }
};

// Writes one parsed line into row r of the reserved rows.
struct RowWriter {
    ColumnSink& sink;
    unsigned char* const* rows;
    size_t r;
    bool plainText = true;
    void operator()(size_t i, LONG v) { PutRow(rows[i], r, v); }
    void operator()(size_t i, DOUBLE v) { PutRow(rows[i], r, v); }
    void operator()(size_t i, FLOAT v) { PutRow(rows[i], r, v); }
    void operator()(size_t i, bool v) { PutRow(rows[i], r, v); }
    void operator()(size_t i, const char* text)
    {
        // ASCII is widened as it is; any other text takes the code page conversion, on the
        // calling thread.
        OLECHAR wide[kTimeStampRoom];
        const size_t length = std::strlen(text);
        plainText = WidenAscii(text, length, wide);
        if (plainText) sink.PutText(i, r, wide, length);
    }
};

// The time stamp of the line at relative in the piece, widened through the calling thread's
// code page.
HRESULT PutConvertedTimeStamp(ColumnSink& sink, const char* piece, size_t got, int64_t relative, size_t row)
{
    char line[kLineBufferSize];
    TakeLine(piece + relative, got - static_cast<size_t>(relative), line);
    DataLine values = {};
    FieldText path;
    ParseDataLineFields(line, false, false, values, &path);
    OLECHAR wide[kTimeStampRoom];
    const int narrow = static_cast<int>(std::strlen(values.time_stamp));
    const int length = MultiByteToWideChar(CP_THREAD_ACP, 0, values.time_stamp, narrow, wide,
                                           static_cast<int>(sizeof wide / sizeof wide[0]));
    if (length <= 0) return E_OUTOFMEMORY;
    sink.PutText(kTimeStampItem, row, wide, static_cast<size_t>(length));
    return S_OK;
}

}  // namespace

ReaderVistrel2::Piece ReaderVistrel2::PlanPiece(size_t base, size_t left) const
{
    // The records whose lines begin within the piece's bytes: at least one, at most kPieceRows.
    Piece piece;
    piece.base = base;
    piece.from = m_recordOffsets[base];
    size_t low = 1, high = std::min(left, kPieceRows);
    while (low < high) {
        const size_t middle = low + (high - low + 1) / 2;
        if (m_recordOffsets[base + middle - 1] - piece.from < kPieceBytes) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    piece.rows = low;
    return piece;
}

void ReaderVistrel2::ReadPiece(Piece& piece, int slot)
{
    // Every line of the piece, and as much of the last as a line can take.
    const size_t want = static_cast<size_t>(m_recordOffsets[piece.base + piece.rows - 1] - piece.from) + kLineBufferSize;
    std::unique_ptr<char[]>& buffer = m_pieces[slot];
    if (buffer == nullptr) buffer.reset(new char[kPieceBytes + kLineBufferSize]);
    piece.bytes = buffer.get();
    piece.got = 0;
    if (!m_file.Seek(piece.from)) return;
    while (piece.got < want) {
        const size_t more = m_file.Read(buffer.get() + piece.got, want - piece.got);
        if (more == 0) break;
        piece.got += more;
    }
}

HRESULT ReaderVistrel2::ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure)
{
    *read = 0;
    *failure = RunFailure{};
    // Records above the last field are not part of the run; a run of none makes no call.
    size_t count = run.count;
    const int64_t upToLast = static_cast<int64_t>(run.lastField) - run.first + 1;
    if (upToLast < static_cast<int64_t>(count)) count = static_cast<size_t>(upToLast > 0 ? upToLast : 0);
    if (count == 0) return S_OK;
    // The search for the first record fails as FindRecord(1, first) fails.
    HRESULT hr = FindRecord(run.segment, run.first);
    if (FAILED(hr)) return hr;
    const size_t first = static_cast<size_t>(run.first) - 1;
    const size_t held = static_cast<size_t>(RecordCount()) - first;
    const size_t wanted = count;
    if (held < count) count = held;
    const size_t items = static_cast<size_t>(m_itemCount);
    // The reads below leave the read-ahead window behind.
    m_window.Discard();

    std::vector<unsigned char*> rows(items);
    std::vector<RangeOutcome> outcomes;
    size_t done = 0;
    int slot = 0;
    Piece piece = PlanPiece(first, count);
    ReadPiece(piece, slot);
    while (done < count) {
        const size_t base = piece.base;
        const size_t n = piece.rows;
        const int64_t from = piece.from;
        const char* const bytes = piece.bytes;
        const size_t got = piece.got;
        if (FAILED(hr = sink.Reserve(kVistrelItemTypes, items, n, kTimeStampRoom - 1))) {
            *read = done;
            return hr;
        }
        for (size_t i = 0; i < items; ++i) rows[i] = kVistrelItemTypes[i] == VT_BSTR ? nullptr : sink.Rows(i);

        const auto parseRange = [&](size_t begin, size_t end, RangeOutcome& outcome) {
            outcome.failure = end;
            for (size_t r = begin; r < end; ++r) {
                const size_t relative = static_cast<size_t>(m_recordOffsets[base + r] - from);
                char line[kLineBufferSize];
                const size_t taken = relative < got ? TakeLine(bytes + relative, got - relative, line) : 0;
                if (taken == 0) {
                    outcome.failure = r;
                    outcome.stop = relative < got ? RunStop::LineTooLong : RunStop::FileEnd;
                    return;
                }
                // The open counted only lines longer than this; a shorter one at a counted
                // offset means the file was written over since, and its values are no record.
                const size_t length = taken - (bytes[relative + taken - 1] == '\n' ? 1 : 0);
                if (length < kMinDataLineLength) {
                    outcome.failure = r;
                    outcome.stop = RunStop::NotADataLine;
                    return;
                }
                outcome.nextRelative = relative + taken;
                DataLine values = {};
                FieldText path;
                ParseDataLineFields(line, m_hasVideoColumn, m_hasMouseColumns, values, &path);
                if (NamesVideo(path)) outcome.videoRow = r;
                RowWriter writer{sink, rows.data(), r};
                WithVistrelValues(values, m_firstFrame, m_hasMouseColumns, writer);
                if (!writer.plainText) outcome.wideRows.push_back(r);
            }
        };
        size_t threads = run.threads > 0 ? run.threads : 1;
        threads = std::min(threads, (n + kRowsPerThread - 1) / kRowsPerThread);
        if (threads < 1) threads = 1;
        outcomes.assign(threads, RangeOutcome{});
        const auto rangeBegin = [&](size_t t) { return n * t / threads; };
        // Memory that runs out on a parsing thread is thrown again on this one, after the join.
        const auto parseOnThread = [&](size_t begin, size_t end, RangeOutcome& outcome) {
            try {
                parseRange(begin, end, outcome);
            } catch (const std::bad_alloc&) {
                outcome.outOfMemory = true;
            }
        };
        // Declared after what the threads use, so that it joins them first on every way out.
        JoinedWorkers workers;
        for (size_t t = 1; t < threads; ++t) {
            workers.threads.emplace_back(parseOnThread, rangeBegin(t), rangeBegin(t + 1), std::ref(outcomes[t]));
        }
        // While the threads parse, the next piece is read into the other buffer.
        const size_t after = done + n;
        Piece next;
        if (after < count) {
            next = PlanPiece(first + after, count - after);
            ReadPiece(next, slot ^ 1);
        }
        parseRange(0, rangeBegin(1), outcomes[0]);
        workers.Join();
        for (const RangeOutcome& outcome : outcomes) {
            if (outcome.outOfMemory) throw std::bad_alloc();
        }

        // The first line in file order that could not be read ends the run; what the lines
        // before it did to the video information stands.
        size_t failedRow = n;
        RunStop stop = RunStop::None;
        size_t videoRow = SIZE_MAX;
        size_t nextRelative = 0;
        for (size_t t = 0; t < threads; ++t) {
            const RangeOutcome& outcome = outcomes[t];
            // A range runs up to its own failure, so all it found lies before the run's end.
            if (outcome.videoRow != SIZE_MAX) videoRow = outcome.videoRow;
            if (outcome.failure > rangeBegin(t)) nextRelative = outcome.nextRelative;
            for (size_t r : outcome.wideRows) {
                if (FAILED(hr = PutConvertedTimeStamp(sink, bytes, got, m_recordOffsets[base + r] - from, r))) {
                    *read = done;
                    return hr;
                }
            }
            if (outcome.failure < rangeBegin(t + 1)) {
                failedRow = outcome.failure;
                stop = outcome.stop;
                break;
            }
        }
        if (videoRow != SIZE_MAX) {
            char line[kLineBufferSize];
            const size_t relative = static_cast<size_t>(m_recordOffsets[base + videoRow] - from);
            TakeLine(bytes + relative, got - relative, line);
            SearchVideoPath(line);
        }
        sink.Commit(failedRow);
        done += failedRow;
        *read = done;
        if (failedRow < n) {
            m_position = m_recordOffsets[first + done];
            failure->stop = stop;
            failure->offset = m_position;
            // A line written over stands where FindRecord on its record leaves the reader, to
            // be read as ReadDataRecord reads it; a line that cannot be read as a
            // ReadDataRecord that found no line leaves it.
            if (stop != RunStop::NotADataLine) m_readStop = stop;
            return E_FAIL;
        }
        m_position = from + static_cast<int64_t>(nextRelative);
        m_readStop = RunStop::None;
        piece = next;
        slot ^= 1;
    }
    // The record behind the file's last is not there, as FindRecord says.
    if (count < wanted) return FindRecord(run.segment, static_cast<LONG>(first + count + 1));
    return S_OK;
}
