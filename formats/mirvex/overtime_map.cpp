#include "overtime_map.h"

#include "checked_numeric.h"

RecordTarget MapVideoFieldToRecord(const std::vector<MirvexOvertimeEntry>& overtimes, int32_t segment,
                                   int32_t videoField)
{
    // The index is held in 64 bits: the counts come from the file and may be anything.
    RecordTarget target{videoField, videoField};
    for (const MirvexOvertimeEntry& loss : overtimes) {
        if (loss.segment != segment || target.index <= loss.fileFieldCount) continue;
        target.index -= loss.overtimeCount;
        if (target.index <= loss.fileFieldCount) {
            target.index = loss.fileFieldCount;
            target.videoField = WrappingSub(loss.videoFieldCount, loss.overtimeCount);
            break;
        }
    }
    return target;
}
