#include "item_list.h"

#include <cstring>

#include "checked_numeric.h"
#include "time_stamp.h"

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
    return MakeItemNameArray(kItemNames, hasMouseColumns ? kItemCountWithMouse : kItemCount, out);
}

HRESULT FillVistrelRecord(const DataLine& line, int32_t firstFrame, bool hasMouseColumns, RecordArray& record)
{
    record.SetI4(0, WrappingAdd(WrappingSub(line.frame, firstFrame), 1));
    record.SetR8(1, TimeStampToSeconds(line));
    record.SetI4(2, line.frame);
    const HRESULT hr = record.SetNarrowText(3, line.time_stamp, std::strlen(line.time_stamp));
    if (FAILED(hr)) return hr;
    record.SetR4(4, line.horz_gaze_coord);
    record.SetR4(5, line.vert_gaze_coord);
    record.SetR4(6, line.pupil_radius * 2.0f);
    record.SetR4(7, line.pupil_pos_horz);
    record.SetR4(8, line.pupil_pos_vert);
    record.SetR4(9, line.cr_pos_horz);
    record.SetR4(10, line.cr_pos_vert);
    record.SetBool(11, line.pupil_radius != kMissingValue && line.pupil_pos_horz != kMissingValue &&
                           line.pupil_pos_vert != kMissingValue);
    record.SetBool(12, line.cr_pos_horz != kMissingValue && line.cr_pos_vert != kMissingValue);
    if (hasMouseColumns) {
        record.SetR4(13, line.mouseX);
        record.SetR4(14, line.mouseY);
    }
    return S_OK;
}
