// ReaderBase: the contract that every format reader fulfils. The file object forwards each
// data method of IKIVFile to the operation of the same name and returns its HRESULT unchanged.
// An operation may throw std::bad_alloc when memory runs out; the file object is the one place
// that turns it into E_OUTOFMEMORY for the interface (and closes a reader whose open failed).
#pragma once
#include <KIVFileLib2.h>

class ReaderBase {
public:
    virtual ~ReaderBase();

    // Slots 0 to 6: every reader implements these.
    virtual HRESULT OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                                       LONG* overtimeCount) = 0;
    virtual HRESULT CloseFile() = 0;
    virtual HRESULT FindRecord(LONG segment_number, LONG video_field_number) = 0;
    virtual HRESULT ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount) = 0;
    virtual HRESULT GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime, double* stopTime,
                                   LONG* startVideoAnnotationCount, LONG* startVideoAnnotationCountRightEye) = 0;
    virtual HRESULT GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment, LONG* videoFieldCount,
                                    LONG* fileFieldCount) = 0;
    virtual HRESULT GetFileInfo(KIVFile_HeaderData* headerData) = 0;

    // Slots 7 to 10: bodies shared by the readers, replaced where a format needs its own.
    virtual HRESULT FindRecordByTime(LONG segment_number, LONG time_in_msecs, LONG* video_field_number);
    virtual HRESULT GetLastError(BSTR* errorDesc);
    virtual HRESULT SetExactUpdateRate(double updateRate);
    virtual HRESULT GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord);

protected:
    // Records per second of the open file; set by each open, replaced by SetExactUpdateRate.
    double m_updateRate = 0.0;
};

// The field number that a time falls on: floor(time_in_msecs * updateRate / 1000), held to
// the int32 range; a NaN result gives 0.
LONG VideoFieldFromTime(LONG time_in_msecs, double updateRate);
