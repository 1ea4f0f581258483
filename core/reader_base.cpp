/*
 * Supplies the shared operations that a format reader inherits unless it replaces them. A search
 * by time becomes a search by field: the time is multiplied by the stored update rate, and the
 * result goes to the reader's own FindRecord.
 */
#include "reader_base.h"

#include <cmath>

#include "checked_numeric.h"
#include "last_error.h"

ReaderBase::~ReaderBase() = default;

LONG VideoFieldFromTime(LONG time_in_msecs, double updateRate)
{
    // At 60 records per second, 1990 ms gives 119.4 and so field 119; a time of -10 ms gives -0.6,
    // which floor takes down to -1.
    const double t = static_cast<double>(time_in_msecs) * updateRate / 1000.0;
    return ClampToInt32(std::floor(t));
}

HRESULT ReaderBase::FindRecordByTime(LONG segment_number, LONG time_in_msecs, LONG* video_field_number)
{
    if (video_field_number == nullptr) return E_POINTER;
    const LONG field = VideoFieldFromTime(time_in_msecs, m_updateRate);
    // Stored before the search, so the caller sees the computed field even when it fails.
    *video_field_number = field;
    return FindRecord(segment_number, field);
}

HRESULT ReaderBase::GetLastError(BSTR* errorDesc)
{
    return TakeLastErrorText(errorDesc);
}

HRESULT ReaderBase::SetExactUpdateRate(double updateRate)
{
    m_updateRate = updateRate;
    return S_OK;
}

HRESULT ReaderBase::GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord)
{
    if (isCsvFile == nullptr || videoFile == nullptr || startRecord == nullptr) return E_POINTER;
    *isCsvFile = VARIANT_FALSE;
    *videoFile = nullptr;
    *startRecord = 0;
    return S_OK;
}
