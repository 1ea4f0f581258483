// ReaderZaltorFormat: the reader of Zaltor-format (EYEDAT) files. The open loads and decodes
// the whole file into a CEyedatFile and closes the file again; every later operation answers
// from memory.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "bulk_read.h"
#include "data_file.h"
#include "eyedat_file.h"
#include "format_reader.h"
#include "zaltor_item_list.h"

class ReaderZaltorFormat final : public FormatReader {
public:
    ReaderZaltorFormat();
    ~ReaderZaltorFormat() override;

    HRESULT OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                               LONG* overtimeCount) override;
    HRESULT CloseFile() override;
    HRESULT FindRecord(LONG segment_number, LONG video_field_number) override;
    HRESULT ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount) override;
    HRESULT GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime, double* stopTime,
                           LONG* startVideoAnnotationCount, LONG* startVideoAnnotationCountRightEye) override;
    HRESULT GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment, LONG* videoFieldCount,
                            LONG* fileFieldCount) override;
    HRESULT GetFileInfo(KIVFile_HeaderData* headerData) override;

    HRESULT ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure) override;

private:
    // The VARIANT types of a record's items in a time format.
    std::vector<VARTYPE> ItemTypes(bool newTimeFormat) const;
    // The segment of this number; otherwise null, with the reason in the last-error text.
    HRESULT FindSegment(LONG number, const CEyedatSegment** segment) const;

    std::unique_ptr<CEyedatFile> m_eyedatFile;
    DataFile m_dataFile;  // open only while the open runs
    std::basic_string<OLECHAR> m_fileName;  // as the client passed it
    int32_t m_segmentNo = -1;  // current record, or -1 for none
    int32_t m_recordNo = -1;   // from 1 within its segment
    int32_t m_itemCount = 0;   // item names given by the open
    const RecordColumns* m_columns = nullptr;  // of the open file: its items after the time items
};
