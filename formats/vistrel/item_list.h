// The items of a Vistrel record, in the order clients see them: gaze first, then pupil, then
// CR, which is not the column order. A record has 13 items, or 15 with the mouse columns.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "automation_arrays.h"
#include "checked_numeric.h"
#include "data_line.h"
#include "time_stamp.h"

constexpr int32_t kItemCount = 13;
constexpr int32_t kItemCountWithMouse = 15;

// A new array of the item names.
HRESULT MakeVistrelItemNames(bool hasMouseColumns, SAFEARRAY** out);

// Fills record (created with the item count) with the values of line. "sample" counts frames
// since firstFrame, plus 1, in two's-complement 32-bit arithmetic. E_OUTOFMEMORY if the
// time stamp text cannot be made.
HRESULT FillVistrelRecord(const DataLine& line, int32_t firstFrame, bool hasMouseColumns, RecordArray& record);

// The VARIANT types of a record's items, in record order.
extern const VARTYPE kVistrelItemTypes[kItemCountWithMouse];

// Hands the values of a record to put, in record order, as put(i, v) with v a LONG, DOUBLE,
// FLOAT or bool, and the time stamp as put(i, const char* text) (zero-terminated, narrow).
template <typename Put>
void WithVistrelValues(const DataLine& line, int32_t firstFrame, bool hasMouseColumns, Put& put)
{
    put(0, static_cast<LONG>(WrappingAdd(WrappingSub(line.frame, firstFrame), 1)));
    put(1, static_cast<DOUBLE>(TimeStampToSeconds(line)));
    put(2, static_cast<LONG>(line.frame));
    put(3, static_cast<const char*>(line.time_stamp));
    put(4, line.horz_gaze_coord);
    put(5, line.vert_gaze_coord);
    put(6, line.pupil_radius * 2.0f);
    put(7, line.pupil_pos_horz);
    put(8, line.pupil_pos_vert);
    put(9, line.cr_pos_horz);
    put(10, line.cr_pos_vert);
    put(11, line.pupil_radius != kMissingValue && line.pupil_pos_horz != kMissingValue &&
                line.pupil_pos_vert != kMissingValue);
    put(12, line.cr_pos_horz != kMissingValue && line.cr_pos_vert != kMissingValue);
    if (hasMouseColumns) {
        put(13, line.mouseX);
        put(14, line.mouseY);
    }
}
