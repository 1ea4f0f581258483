#include "record_export.h"

#include <algorithm>
#include <map>
#include <vector>

#include "exit_status.h"
#include "progress_bar.h"
#include "record_values.h"

namespace kivfile {
namespace {

struct SegmentPlan {
    LONG segment = 0;
    LONG numberDataRecords = 0;
    // The highest video field number of the segment: its records plus the fields lost in it.
    int64_t lastField = 0;
    // Why the segment cannot be asked for, when it cannot; its turn then ends the export.
    std::string error;
};

// Owns one record array handed out by ReadDataRecord.
struct RecordArray {
    SAFEARRAY* array = nullptr;
    ~RecordArray() { SafeArrayDestroy(array); }
};

int ItemIndex(const OpenedFile& opened, const char* name)
{
    const auto found = std::find(opened.items.begin(), opened.items.end(), name);
    return found == opened.items.end() ? -1 : static_cast<int>(found - opened.items.begin());
}

bool IntegerValue(const std::vector<VARIANT>& values, int index, int64_t& out)
{
    if (index < 0 || static_cast<size_t>(index) >= values.size() || V_VT(&values[static_cast<size_t>(index)]) != VT_I4) {
        return false;
    }
    out = V_I4(&values[static_cast<size_t>(index)]);
    return true;
}

class SegmentExporter {
public:
    SegmentExporter(IKIVFile* file, const OpenedFile& opened, const ExportWindow& window, RecordWriter& writer)
        : m_file(file), m_opened(opened), m_window(window), m_writer(writer),
          m_segmentItem(ItemIndex(opened, "segment")), m_fieldItem(ItemIndex(opened, "video_field_#"))
    {
    }
    ~SegmentExporter() { ClearValues(m_values); }

    // The segments to export with their sizes; false with the outcome set when the overtime
    // entries cannot be asked. A segment that cannot be asked keeps its reason for its turn.
    bool Plan(std::vector<SegmentPlan>& plans, ExportOutcome& outcome)
    {
        // By segment; the counts come from the file, so nothing is sized by them.
        std::map<LONG, int64_t> lost;
        for (LONG o = 1; o >= 1 && o <= m_opened.overtimeCount; ++o) {
            LONG overtimeCount = 0, segment = 0, videoFieldCount = 0, fileFieldCount = 0;
            const HRESULT hr = m_file->GetOvertimeInfo(o, &overtimeCount, &segment, &videoFieldCount, &fileFieldCount);
            if (FAILED(hr)) return Fail(outcome, "overtime entry " + std::to_string(o), hr);
            if (segment >= 1 && segment <= m_opened.segmentCount && overtimeCount > 0) lost[segment] += overtimeCount;
        }
        const LONG first = m_window.segment.value_or(1);
        const LONG last = m_window.segment.value_or(m_opened.segmentCount);
        for (LONG s = first; s >= 1 && s <= last; ++s) {
            SegmentPlan plan;
            plan.segment = s;
            double startTime = 0, stopTime = 0;
            LONG annotations = 0, annotationsRight = 0;
            const HRESULT hr =
                m_file->GetSegmentInfo(s, &plan.numberDataRecords, &startTime, &stopTime, &annotations, &annotationsRight);
            if (FAILED(hr)) {
                // The export ends at this segment, so the segments behind it are not asked: a
                // damaged header may count far more segments than the file holds.
                plans.push_back(SegmentPlan{s, 0, 0, "segment " + std::to_string(s) + ": " + FailureReason(m_file, hr)});
                break;
            }
            plan.numberDataRecords = std::max<LONG>(plan.numberDataRecords, 0);
            const auto found = lost.find(s);
            plan.lastField = static_cast<int64_t>(plan.numberDataRecords) + (found == lost.end() ? 0 : found->second);
            plans.push_back(plan);
        }
        return true;
    }

    bool Export(const SegmentPlan& plan, ProgressBar* progress, ExportOutcome& outcome)
    {
        if (!plan.error.empty()) {
            outcome.status = kExitDamagedFile;
            outcome.error = plan.error;
            return false;
        }
        if (plan.numberDataRecords == 0) return true;
        const LONG s = plan.segment;
        int64_t lastField = plan.lastField;
        if (m_window.toMs) {
            LONG toField = 0;
            m_file->FindRecordByTime(s, *m_window.toMs, &toField);
            TakeLastError(m_file);  // a time past the end is not a failure here: the window just ends there
            // A time before the second record's field falls on the first record.
            lastField = std::min<int64_t>(lastField, std::max<LONG>(toField, 1));
        }
        int64_t firstField = 1;
        if (m_window.fromMs) {
            LONG fromField = 0;
            const HRESULT hr = m_file->FindRecordByTime(s, *m_window.fromMs, &fromField);
            if (fromField > lastField) {
                TakeLastError(m_file);
                return true;  // the window starts behind the segment's last record
            }
            if (fromField >= 1 && FAILED(hr)) return Fail(outcome, RecordPlace(s, fromField), hr);
            if (fromField >= 1) firstField = fromField;
        }
        if (firstField == 1) {
            TakeLastError(m_file);
            const HRESULT hr = m_file->FindRecord(s, 1);
            if (FAILED(hr)) return Fail(outcome, RecordPlace(s, 1), hr);
        }

        for (int64_t done = 0; done < plan.numberDataRecords; ++done) {
            // Without a video field item the records are numbered by their place, and each is
            // found by its number: reading on from one record would also give the lines between
            // records that do not count as records.
            if (m_fieldItem < 0) {
                if (firstField + done > lastField) break;
                const LONG number = static_cast<LONG>(firstField + done);
                const HRESULT found = done > 0 ? m_file->FindRecord(s, number) : S_OK;
                if (FAILED(found)) return Fail(outcome, RecordPlace(s, number), found);
            }
            RecordArray record;
            LONG itemCount = 0;
            const HRESULT hr = m_file->ReadDataRecord(&record.array, &itemCount);
            if (FAILED(hr)) return Fail(outcome, RecordPlace(s, firstField + done), hr);
            if (!CopyRecordValues(record.array, m_values)) {
                outcome.status = kExitDamagedFile;
                outcome.error = RecordPlace(s, firstField + done) + ": the record array has the wrong shape";
                return false;
            }
            int64_t segment = 0, field = 0;
            // Reading on past a segment's end goes into the next segment for some formats.
            if (IntegerValue(m_values, m_segmentItem, segment) && segment != s) break;
            const bool hasField = IntegerValue(m_values, m_fieldItem, field);
            if (hasField && field > lastField) break;
            m_writer.WriteRecord(m_values);
            ++outcome.records;
            if (progress != nullptr) progress->Advance(outcome.records);
            if (hasField && field >= lastField) break;
        }
        return true;
    }

private:
    static std::string RecordPlace(LONG segment, int64_t field)
    {
        return "segment " + std::to_string(segment) + ", record " + std::to_string(field);
    }

    bool Fail(ExportOutcome& outcome, const std::string& where, HRESULT hr)
    {
        outcome.status = kExitDamagedFile;
        outcome.error = where + ": " + FailureReason(m_file, hr);
        return false;
    }

    IKIVFile* m_file;
    const OpenedFile& m_opened;
    const ExportWindow& m_window;
    RecordWriter& m_writer;
    const int m_segmentItem;
    const int m_fieldItem;
    std::vector<VARIANT> m_values;
};

}  // namespace

ExportOutcome ExportRecords(IKIVFile* file, const OpenedFile& opened, const ExportWindow& window, RecordWriter& writer,
                            bool showProgress)
{
    ExportOutcome outcome;
    SegmentExporter exporter(file, opened, window, writer);
    std::vector<SegmentPlan> plans;
    writer.WriteItemNames(opened.items);
    if (!exporter.Plan(plans, outcome)) return outcome;

    int64_t total = 0;
    for (const SegmentPlan& plan : plans) total += plan.numberDataRecords;
    ProgressBar progress(showProgress ? stderr : nullptr, total);
    for (const SegmentPlan& plan : plans) {
        if (!exporter.Export(plan, showProgress ? &progress : nullptr, outcome)) break;
    }
    progress.Finish();
    return outcome;
}

}  // namespace kivfile
