// Turns a requested video field of a segment into the record block that holds it, through
// the overtime entries: no record block exists for a lost video field.
#pragma once
#include <cstdint>
#include <vector>

#include "mirvex_types.h"

struct RecordTarget {
    int64_t index;       // 1-based record index within the segment; may lie outside it
    int32_t videoField;  // the video field number that the cursor holds before the skip count
};

// Each loss of the segment that lies before the requested field moves it back by the fields
// lost. A field inside a loss gives the first record after the loss, with the cursor's field
// set so that adding that record's skip count reports the record's own video field number.
RecordTarget MapVideoFieldToRecord(const std::vector<MirvexOvertimeEntry>& overtimes, int32_t segment,
                                   int32_t videoField);
