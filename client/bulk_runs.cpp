#include "bulk_runs.h"

namespace kivclient {
namespace {

// Positions through the file object for the segment cursor whose records the bulk read takes.
struct FilePositions {
    IKIVFile* file;
    HRESULT FindRecord(LONG segment, LONG number) { return file->FindRecord(segment, number); }
};

}  // namespace

void ReadInRuns(Recording& recording, SegmentCursor& cursor, unsigned threads, size_t runRecords,
                const std::function<RunRead(const RecordRun&)>& readRun, const RunHooks& hooks)
{
    FilePositions positions{recording.File()};
    const bool carriesField = recording.CarriesField();
    const auto keepGoing = [&] { return !hooks.keepGoing || hooks.keepGoing(); };
    const auto enterNext = [&] {
        if (hooks.beforeSegment) hooks.beforeSegment();
        return cursor.EnterNext(positions);
    };
    const int64_t runLimit = static_cast<int64_t>(runRecords);
    while (keepGoing() && enterNext()) {
        // The records a walk would give one by one: from the window's first, by the count, up
        // to the segment's last field and the window's last. A file whose records carry their
        // field reads on from where the cursor has positioned it.
        const SegmentCursor::Span span = cursor.Current();
        RecordRun run;
        run.segment = span.segment;
        run.threads = threads;
        run.fromCurrent = carriesField;
        run.lastField = span.lastField < INT32_MAX ? static_cast<LONG>(span.lastField) : INT32_MAX;
        int64_t first = span.first;
        int64_t count = span.count;
        // The field of the segment's last row read so far, where the rows tell it.
        std::optional<int64_t> lastField;
        while (count > 0 && keepGoing()) {
            run.first = static_cast<LONG>(first);
            run.count = static_cast<size_t>(count < runLimit ? count : runLimit);
            const RunRead result = readRun(run);
            if (result.read > 0) lastField = result.lastField;
            if (FAILED(result.hr)) {
                // The record that failed follows the last one read: by its number, or for
                // records that carry their field, by the field of the last row of the segment.
                int64_t record = first + static_cast<int64_t>(result.read);
                if (carriesField) record = lastField ? *lastField + 1 : span.first;
                if (hooks.beforeFail) hooks.beforeFail(span.segment, record);
                recording.FailRead(result.hr, span.segment, record, result.failure);
            }
            count -= static_cast<int64_t>(result.read);
            // A run that stops short has met the segment's end or its last field.
            if (result.read < run.count) break;
            first += static_cast<int64_t>(result.read);
            if (count > 0 && hooks.betweenRuns) hooks.betweenRuns();
        }
    }
}

}  // namespace kivclient
