/*
 * Supplies the names, types and values of a record's items as sequences matched by position alone:
 * the two tables here and the order in which WithVistrelValues calls put. An item moved in one
 * must move in the others.
 */
#include "item_list.h"

#include <cstring>

namespace {

const OLECHAR* const kItemNames[kItemCountWithMouse] = {
    OLESTR("sample"),         OLESTR("time_secs"),      OLESTR("frame"),       OLESTR("time_stamp"),
    OLESTR("horz_gaze_coord"), OLESTR("vert_gaze_coord"), OLESTR("pupil_diam"),  OLESTR("pupil_pos_horz"),
    OLESTR("pupil_pos_vert"), OLESTR("cr_pos_horz"),    OLESTR("cr_pos_vert"), OLESTR("pupil_recogn"),
    OLESTR("CR_recogn"),      OLESTR("mouseX"),         OLESTR("mouseY"),
};

}  // namespace

HRESULT MakeVistrelItemNames(bool hasMouseColumns, SAFEARRAY** out)
{
    // The mouse names stand last, so a count of 13 instead of 15 drops just those two.
    return MakeItemNameArray(kItemNames, hasMouseColumns ? kItemCountWithMouse : kItemCount, out);
}

const VARTYPE kVistrelItemTypes[kItemCountWithMouse] = {VT_I4, VT_R8, VT_I4, VT_BSTR, VT_R4, VT_R4, VT_R4, VT_R4,
                                                        VT_R4, VT_R4, VT_R4, VT_BOOL, VT_BOOL, VT_R4, VT_R4};

namespace {

// Writes each value into the record array; the time stamp is widened through the ANSI code page.
struct ArrayValues {
    RecordArray& record;
    HRESULT result = S_OK;
    void operator()(size_t i, LONG v) { record.SetI4(i, v); }
    void operator()(size_t i, DOUBLE v) { record.SetR8(i, v); }
    void operator()(size_t i, FLOAT v) { record.SetR4(i, v); }
    void operator()(size_t i, bool v) { record.SetBool(i, v); }
    void operator()(size_t i, const char* text)
    {
        // A failure does not stop the walk: items 4 and up are still written, and the code waits
        // in result.
        if (SUCCEEDED(result)) result = record.SetNarrowText(i, text, std::strlen(text));
    }
};

}  // namespace

HRESULT FillVistrelRecord(const DataLine& line, int32_t firstFrame, bool hasMouseColumns, RecordArray& record)
{
    ArrayValues put{record};
    // Taken by reference, so put.result still holds a failed time stamp afterwards.
    WithVistrelValues(line, firstFrame, hasMouseColumns, put);
    return put.result;
}
