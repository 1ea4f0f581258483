#include "record_export.h"

#include <vector>

#include "exit_status.h"
#include "progress_bar.h"
#include "record_values.h"
#include "utf_text.h"

namespace kivfile {

ExportOutcome ExportRecords(kivclient::Recording& recording, const kivclient::Window& window, RecordWriter& writer,
                            const kivclient::WatchedSink& output, bool showProgress)
{
    ExportOutcome outcome;
    std::vector<std::string> names;
    for (const std::u16string& name : recording.Items()) names.push_back(kivutf::ToUtf8(name));
    writer.WriteItemNames(names);
    try {
        kivclient::RecordWalk walk(recording, window);
        ProgressBar progress(showProgress ? stderr : nullptr, walk.UpperBound());
        while (!output.Failed() && walk.Next()) {
            // The walk has checked the array's shape; its values are written where they lie.
            writer.WriteRecord(walk.Values(), names.size());
            ++outcome.records;
            if (showProgress) progress.Advance(outcome.records);
        }
        progress.Finish();
    } catch (const kivclient::Failure& failure) {
        outcome = FailedOutcome(failure, outcome.records);
    }
    return outcome;
}

ExportOutcome FailedOutcome(const kivclient::Failure& failure, int64_t records)
{
    ExportOutcome outcome;
    outcome.status = failure.Kind() == kivclient::FailureKind::Usage ? kExitUsage : kExitDamagedFile;
    const std::u16string place = failure.Place();
    outcome.error =
        (place.empty() ? std::string() : kivutf::ToUtf8(place) + ": ") + kivutf::ToUtf8(failure.Context().reason);
    outcome.records = records;
    return outcome;
}

}  // namespace kivfile
