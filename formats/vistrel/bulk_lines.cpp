// The bulk read of a Vistrel file: records found by number through the line index, the lines
// read in large pieces and parsed straight into the columns, on several threads where the
// run is long. Each line is parsed by the same code as ReadDataRecord's.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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
// The threads take a piece's rows in ranges of about this many, one after the other: small
// enough that none waits long for the last of them.
constexpr size_t kRowsPerRange = 2048;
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

// The lines of one piece as the threads parse them: row r's line begins at
// offsets[base + r], which lies got bytes or less behind from, where bytes begins.
struct PieceLines {
    const OffsetIndex& offsets;
    size_t base;
    int64_t from;
    const char* bytes;
    size_t got;

    size_t Relative(size_t r) const { return static_cast<size_t>(offsets[base + r] - from); }
    // Copies row r's line into line; 0 when it cannot be read there (cut, or too long).
    size_t Take(size_t r, char (&line)[kLineBufferSize]) const
    {
        const size_t relative = Relative(r);
        return relative < got ? TakeLine(bytes + relative, got - relative, line) : 0;
    }
};

// What a line's columns are: the same for every line of the file.
struct LineColumns {
    bool hasVideoColumn;
    bool hasMouseColumns;
    int32_t firstFrame;
};

// Parses the rows [begin, end) of a piece into the reserved rows, up to the first line that
// cannot be read.
void ParseRange(ColumnSink& sink, unsigned char* const* rows, const PieceLines& lines, const LineColumns& columns,
                size_t begin, size_t end, RangeOutcome& outcome)
{
    outcome.failure = end;
    for (size_t r = begin; r < end; ++r) {
        char line[kLineBufferSize];
        const size_t taken = lines.Take(r, line);
        if (taken == 0) {
            outcome.failure = r;
            outcome.stop = lines.Relative(r) < lines.got ? RunStop::LineTooLong : RunStop::FileEnd;
            return;
        }
        // The open counted only lines longer than this; a shorter one at a counted offset
        // means the file was written over since, and its values are no record.
        const char* const start = lines.bytes + lines.Relative(r);
        const size_t length = taken - (start[taken - 1] == '\n' ? 1 : 0);
        if (length < kMinDataLineLength) {
            outcome.failure = r;
            outcome.stop = RunStop::NotADataLine;
            return;
        }
        outcome.nextRelative = lines.Relative(r) + taken;
        DataLine values = {};
        FieldText path;
        ParseDataLineFields(line, columns.hasVideoColumn, columns.hasMouseColumns, values, &path);
        if (NamesVideo(path)) outcome.videoRow = r;
        RowWriter writer{sink, rows, r};
        WithVistrelValues(values, columns.firstFrame, columns.hasMouseColumns, writer);
        if (!writer.plainText) outcome.wideRows.push_back(r);
    }
}

// The records of the run up to its last field: those above it are not part of the run.
size_t RecordsUpToLastField(const RecordRun& run)
{
    const int64_t upToLast = static_cast<int64_t>(run.lastField) - run.first + 1;
    if (upToLast < static_cast<int64_t>(run.count)) return static_cast<size_t>(upToLast > 0 ? upToLast : 0);
    return run.count;
}

// The number of threads for a piece of n rows: as many as asked for, but no fewer rows a
// thread than kRowsPerThread, and one at least.
size_t ThreadsFor(size_t asked, size_t n)
{
    size_t threads = asked > 0 ? asked : 1;
    threads = std::min(threads, (n + kRowsPerThread - 1) / kRowsPerThread);
    return threads < 1 ? 1 : threads;
}

// Where range t of ranges ranges over n rows begins.
size_t RangeBegin(size_t n, size_t ranges, size_t t) { return n * t / ranges; }

// The ranges that the n rows of a piece are parsed in, on threads threads: one range where
// there is one thread, else ranges of about kRowsPerRange rows that the threads take in turn,
// so that the calling thread, which reads the next piece first, takes fewer of them.
size_t RangesFor(size_t n, size_t threads)
{
    return threads > 1 ? (n + kRowsPerRange - 1) / kRowsPerRange : 1;
}

// Parses the n rows of a piece on threads threads, and meanwhile does alongside() on the
// calling thread (the read of the next piece) before it takes ranges too; outcomes receives
// one outcome a range, in file order. Memory that runs out on a parsing thread is thrown again
// on this one, after the join.
template <typename Alongside>
void ParseOnThreads(ColumnSink& sink, unsigned char* const* rows, const PieceLines& lines, const LineColumns& columns,
                    size_t n, size_t threads, std::vector<RangeOutcome>& outcomes, Alongside alongside)
{
    const size_t ranges = RangesFor(n, threads);
    outcomes.assign(ranges, RangeOutcome{});
    std::atomic<size_t> nextRange{0};
    const auto parseRanges = [&] {
        for (size_t range = nextRange++; range < ranges; range = nextRange++) {
            ParseRange(sink, rows, lines, columns, RangeBegin(n, ranges, range), RangeBegin(n, ranges, range + 1),
                       outcomes[range]);
        }
    };
    std::atomic<bool> outOfMemory{false};
    const auto parseOnThread = [&] {
        try {
            parseRanges();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    };
    // Declared after what the threads use, so that it joins them first on every way out.
    JoinedWorkers workers;
    for (size_t t = 1; t < threads; ++t) workers.threads.emplace_back(parseOnThread);
    alongside();
    parseRanges();
    workers.Join();
    if (outOfMemory) throw std::bad_alloc();
}

// What the ranges of a piece found, in file order.
struct PieceOutcome {
    size_t failure;        // the first row that could not be read; n when every row could
    RunStop stop;          // why it could not be read
    size_t videoRow;       // the last row before it that names a video, or SIZE_MAX
    size_t nextRelative;   // where the line after the last read line begins
};

// Joins the ranges' outcomes: the first line in file order that could not be read ends the
// piece; what the lines before it did to the video information stands. The time stamps that
// are not plain ASCII are converted here, on the calling thread.
HRESULT JoinOutcomes(ColumnSink& sink, const PieceLines& lines, const std::vector<RangeOutcome>& outcomes, size_t n,
                     PieceOutcome& joined)
{
    const size_t ranges = outcomes.size();
    joined = PieceOutcome{n, RunStop::None, SIZE_MAX, 0};
    for (size_t t = 0; t < ranges; ++t) {
        const RangeOutcome& outcome = outcomes[t];
        // A range runs up to its own failure, so all it found lies before the run's end.
        if (outcome.videoRow != SIZE_MAX) joined.videoRow = outcome.videoRow;
        if (outcome.failure > RangeBegin(n, ranges, t)) joined.nextRelative = outcome.nextRelative;
        for (size_t r : outcome.wideRows) {
            const HRESULT hr = PutConvertedTimeStamp(sink, lines.bytes, lines.got, lines.Relative(r), r);
            if (FAILED(hr)) return hr;
        }
        if (outcome.failure < RangeBegin(n, ranges, t + 1)) {
            joined.failure = outcome.failure;
            joined.stop = outcome.stop;
            break;
        }
    }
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
    // A run of no records makes no call.
    size_t count = RecordsUpToLastField(run);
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

    const LineColumns columns{m_hasVideoColumn, m_hasMouseColumns, m_firstFrame};
    std::vector<unsigned char*> rows(items);
    std::vector<RangeOutcome> outcomes;
    size_t done = 0;
    int slot = 0;
    Piece piece = PlanPiece(first, count);
    ReadPiece(piece, slot);
    while (done < count) {
        const size_t n = piece.rows;
        const PieceLines lines{m_recordOffsets, piece.base, piece.from, piece.bytes, piece.got};
        if (FAILED(hr = sink.Reserve(kVistrelItemTypes, items, n, kTimeStampRoom - 1))) {
            *read = done;
            return hr;
        }
        for (size_t i = 0; i < items; ++i) rows[i] = kVistrelItemTypes[i] == VT_BSTR ? nullptr : sink.Rows(i);

        // While the threads parse, the next piece is read into the other buffer.
        const size_t after = done + n;
        Piece next;
        ParseOnThreads(sink, rows.data(), lines, columns, n, ThreadsFor(run.threads, n), outcomes, [&] {
            if (after < count) {
                next = PlanPiece(first + after, count - after);
                ReadPiece(next, slot ^ 1);
            }
        });
        PieceOutcome joined;
        if (FAILED(hr = JoinOutcomes(sink, lines, outcomes, n, joined))) {
            *read = done;
            return hr;
        }
        if (joined.videoRow != SIZE_MAX) {
            char line[kLineBufferSize];
            lines.Take(joined.videoRow, line);
            SearchVideoPath(line);
        }
        sink.Commit(joined.failure);
        done += joined.failure;
        *read = done;
        if (joined.failure < n) {
            m_position = m_recordOffsets[first + done];
            failure->stop = joined.stop;
            failure->offset = m_position;
            // A line written over stands where FindRecord on its record leaves the reader, to
            // be read as ReadDataRecord reads it; a line that cannot be read as a
            // ReadDataRecord that found no line leaves it.
            if (joined.stop != RunStop::NotADataLine) m_readStop = joined.stop;
            return E_FAIL;
        }
        m_position = piece.from + static_cast<int64_t>(joined.nextRelative);
        m_readStop = RunStop::None;
        piece = next;
        slot ^= 1;
    }
    // The record behind the file's last is not there, as FindRecord says.
    if (count < wanted) return FindRecord(run.segment, static_cast<LONG>(first + count + 1));
    return S_OK;
}
