#include "record_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "bulk_read.h"
#include "bulk_runs.h"
#include "exit_status.h"
#include "kiv_file.h"
#include "progress_bar.h"
#include "record_values.h"
#include "utf_text.h"

namespace kivfile {
namespace {

// Records asked for in one bulk read: large enough that the formatting threads each get a
// long range, small enough that a failed output stops the read soon and the columns stay a
// few tens of megabytes.
constexpr size_t kRunRecords = 2 * kBulkStepRows;

bool Writable(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_BSTR || BulkRowBytes(vt) > 0; }

// The rows of one bulk read, as the reader hands them over: each reservation is a block of its
// own (with the types it was made for), and the blocks stay in their order until the writer has
// taken them. Their storage is kept from read to read.
class BlockSink final : public ColumnSink {
public:
    HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t textWidth) override
    {
        for (size_t i = 0; i < items; ++i) {
            if (!Writable(types[i])) {
                m_refusedItem = i;
                m_refusedType = types[i];
                return DISP_E_TYPEMISMATCH;
            }
        }
        // Rows reserved before and not committed are dropped: a block without committed rows
        // is made again.
        if (m_used == 0 || m_blocks[m_used - 1]->committed > 0) {
            if (m_used == m_blocks.size()) m_blocks.push_back(std::make_unique<Block>());
            ++m_used;
        }
        Block& block = *m_blocks[m_used - 1];
        block.committed = 0;
        block.width = textWidth;
        block.types.assign(types, types + items);
        block.values.resize(items);
        block.texts.resize(items);
        block.lengths.resize(items);
        for (size_t i = 0; i < items; ++i) {
            if (types[i] == VT_BSTR) {
                block.texts[i].resize(count * textWidth);
                block.lengths[i].resize(count);
            } else {
                block.values[i].resize(count * BulkRowBytes(types[i]));
            }
        }
        return S_OK;
    }
    unsigned char* Rows(size_t item) override { return m_blocks[m_used - 1]->values[item].data(); }
    void PutText(size_t item, size_t row, const OLECHAR* text, size_t length) override
    {
        Block& block = *m_blocks[m_used - 1];
        // A reader gives at most the width it reserved for; more is cut rather than written
        // past the row's room.
        const size_t kept = std::min(length, block.width);
        if (kept > 0) std::memcpy(block.texts[item].data() + row * block.width, text, kept * sizeof(OLECHAR));
        block.lengths[item][row] = static_cast<uint32_t>(kept);
    }
    void Commit(size_t rows) override { m_blocks[m_used - 1]->committed = rows; }

    // The committed rows, block by block, for the writer.
    std::vector<RecordBlock> Blocks() const
    {
        std::vector<RecordBlock> blocks;
        for (size_t b = 0; b < m_used; ++b) {
            const Block& block = *m_blocks[b];
            if (block.committed == 0) continue;
            RecordBlock view;
            view.rows = block.committed;
            view.columns.resize(block.types.size());
            for (size_t i = 0; i < block.types.size(); ++i) {
                BlockColumn& column = view.columns[i];
                column.vt = block.types[i];
                column.values = block.values[i].data();
                column.texts = block.texts[i].data();
                column.width = block.width;
                column.lengths = block.lengths[i].data();
            }
            blocks.push_back(std::move(view));
        }
        return blocks;
    }
    size_t Rows() const
    {
        size_t rows = 0;
        for (size_t b = 0; b < m_used; ++b) rows += m_blocks[b]->committed;
        return rows;
    }
    // The video field of the last committed row, where item 1 holds it (records that carry
    // their place); false when no row is committed.
    bool LastField(int64_t* field) const
    {
        for (size_t b = m_used; b-- > 0;) {
            const Block& block = *m_blocks[b];
            if (block.committed == 0) continue;
            if (block.types.size() < 2 || block.types[1] != VT_I4) return false;
            int32_t value = 0;
            std::memcpy(&value, block.values[1].data() + (block.committed - 1) * sizeof value, sizeof value);
            *field = value;
            return true;
        }
        return false;
    }
    void Clear() { m_used = 0; }
    bool Refused() const { return m_refusedType != VT_EMPTY; }
    size_t RefusedItem() const { return m_refusedItem; }
    VARTYPE RefusedType() const { return m_refusedType; }

private:
    struct Block {
        std::vector<VARTYPE> types;
        size_t committed = 0;
        size_t width = 0;
        std::vector<std::vector<unsigned char>> values;
        std::vector<std::vector<OLECHAR>> texts;
        std::vector<std::vector<uint32_t>> lengths;
    };
    std::vector<std::unique_ptr<Block>> m_blocks;
    size_t m_used = 0;
    size_t m_refusedItem = 0;
    VARTYPE m_refusedType = VT_EMPTY;
};

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

[[noreturn]] void Refused(kivclient::Recording& recording, LONG segment, int64_t record, const BlockSink& sink)
{
    kivclient::FailureContext context;
    context.path = recording.Path();
    context.operation = "ReadDataRecord";
    context.segment = segment;
    context.record = record;
    context.hresult = DISP_E_TYPEMISMATCH;
    context.reason = u"item '" + recording.Items()[sink.RefusedItem()] + u"' holds a value of VARIANT type " +
                     Ascii(std::to_string(sink.RefusedType())) + u", which no output form can hold";
    throw kivclient::Failure(kivclient::FailureKind::Library, std::move(context));
}

// The records of the window through the bulk read, segment by segment in runs, as the Python
// package's columns are read; each run's rows are written before the next is read, so the
// records before a failed one reach the output.
void ExportInBulk(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                  bool showProgress, const ExportReading& reading, ExportOutcome& outcome)
{
    // The time format is the module's: set once for the whole read.
    recording.UseTimeFormat();
    kivclient::SegmentCursor cursor(recording, window);
    ProgressBar progress(showProgress ? stderr : nullptr, cursor.UpperBound());
    BlockSink sink;
    const auto readRun = [&](const RecordRun& run) {
        kivclient::RunRead result;
        sink.Clear();
        result.hr = reading.bulk->ReadRecords(run, sink, &result.read, &result.failure);
        const size_t rows = sink.Rows();
        for (const RecordBlock& block : sink.Blocks()) writer.WriteBlock(block, reading.threads);
        outcome.records += static_cast<int64_t>(rows);
        if (showProgress) progress.Advance(outcome.records);
        // A field that is not above 0 tells no place.
        int64_t field = 0;
        if (rows > 0 && sink.LastField(&field) && field > 0) result.lastField = field;
        return result;
    };
    kivclient::RunHooks hooks;
    // The writer may still be writing the last block on a thread of its own, so it is the
    // writer that tells whether the output failed.
    hooks.keepGoing = [&] { return !writer.OutputFailed(); };
    // Entering the next segment checks that the file is still as it was opened; the records
    // before are out by then, as the ones of a walk are.
    hooks.beforeSegment = [&] { writer.WaitForWrites(); };
    hooks.beforeFail = [&](LONG segment, int64_t record) {
        if (sink.Refused()) Refused(recording, segment, record, sink);
    };
    kivclient::ReadInRuns(recording, cursor, reading.threads, kRunRecords, readRun, hooks);
    progress.Finish();
}

void ExportOneByOne(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                    const kivclient::WatchedSink& output, bool showProgress, size_t items, ExportOutcome& outcome)
{
    kivclient::RecordWalk walk(recording, window);
    ProgressBar progress(showProgress ? stderr : nullptr, walk.UpperBound());
    while (!output.Failed() && walk.Next()) {
        // The walk has checked the array's shape; its values are written where they lie.
        writer.WriteRecord(walk.Values(), items);
        ++outcome.records;
        if (showProgress) progress.Advance(outcome.records);
    }
    progress.Finish();
}

}  // namespace

ExportOutcome ExportRecords(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                            const kivclient::WatchedSink& output, bool showProgress, const ExportReading& reading)
{
    ExportOutcome outcome;
    std::vector<std::string> names;
    for (const std::u16string& name : recording.Items()) names.push_back(kivutf::ToUtf8(name));
    writer.WriteItemNames(names);
    try {
        if (reading.bulk != nullptr) {
            ExportInBulk(recording, window, writer, showProgress, reading, outcome);
        } else {
            ExportOneByOne(recording, window, writer, output, showProgress, names.size(), outcome);
        }
    } catch (const kivclient::Failure& failure) {
        outcome = FailedOutcome(failure, outcome.records);
    }
    return outcome;
}

ExportOutcome FailedOutcome(const kivclient::Failure& failure, int64_t records)
{
    ExportOutcome outcome;
    // Any kind other than Usage is reported as a damaged file.
    outcome.status = failure.Kind() == kivclient::FailureKind::Usage ? kExitUsage : kExitDamagedFile;
    const std::u16string place = failure.Place();
    outcome.error =
        (place.empty() ? std::string() : kivutf::ToUtf8(place) + ": ") + kivutf::ToUtf8(failure.Context().reason);
    outcome.records = records;
    return outcome;
}

unsigned DefaultExportThreads()
{
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace kivfile
