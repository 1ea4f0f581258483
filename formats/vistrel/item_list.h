// The items of a Vistrel record, in the order clients see them: gaze first, then pupil, then
// CR, which is not the column order. A record has 13 items, or 15 with the mouse columns.
#pragma once
#include <windows.h>

#include <cstdint>

#include "automation_arrays.h"
#include "data_line.h"

constexpr int32_t kItemCount = 13;
constexpr int32_t kItemCountWithMouse = 15;

// A new array of the item names.
HRESULT MakeVistrelItemNames(bool hasMouseColumns, SAFEARRAY** out);

// Fills record (created with the item count) with the values of line. "sample" counts frames
// since firstFrame, plus 1, in two's-complement 32-bit arithmetic. E_OUTOFMEMORY if the
// time stamp text cannot be made.
HRESULT FillVistrelRecord(const DataLine& line, int32_t firstFrame, bool hasMouseColumns, RecordArray& record);
