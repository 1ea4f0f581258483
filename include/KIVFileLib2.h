// KIVFileLib2: the one header a client includes. It declares the dual interface IKIVFile,
// the header record KIVFile_HeaderData and the identifiers of the type library, the class
// and the interface, and brings in the Automation types of the platform.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

// Type library KIVFileLib2Lib 1.1, "KIV Data File Library 2".
// {131E446A-F4B1-4558-AEDC-9ACB87BC9838}
EXTERN_C const IID LIBID_KIVFileLib2Lib;
// Coclass KIVFile, "KIVFile Class". {1749F7FC-6691-42DB-A9A5-4E9802D18E26}
EXTERN_C const CLSID CLSID_KIVFile;
// Dual interface IKIVFile, "IKIVFile Interface". {AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}
EXTERN_C const IID IID_IKIVFile;
// The record KIVFile_HeaderData. {981E6F4A-D805-498C-9273-AF1F2A2B12EA}
EXTERN_C const GUID GUID_KIVFile_HeaderData;

// Major and minor are separate integers because the Automation calls that register and load a type
// library take them that way.
#define KIVFILELIB2_LIB_MAJOR 1
#define KIVFILELIB2_LIB_MINOR 1

// The caller supplies this record and GetFileInfo fills it. After a successful call the caller
// owns the eight strings and frees each with SysFreeString. Clients compile the layout in, so
// adding, removing or reordering a field breaks those already built.
typedef struct KIVFile_HeaderData {
    BSTR eyedat_file_name;
    // Four bytes of padding follow, since the next pointer must start on a multiple of 8: 8 + 4 =
    // 12, rounded up to 16.
    LONG version;
    BSTR system_type;
    BSTR monocular_or_binocular;
    BSTR eyd_or_ehd;
    LONG update_rate;
    BSTR distance_units;
    BSTR angle_units;
    BSTR user_description;
    BSTR creation_time;
    // The two closing counts share one 8-byte unit, at 80 and 84, so the record ends at 88 without
    // trailing padding.
    LONG number_of_segments;
    LONG number_of_overtimes;
} KIVFile_HeaderData;

// Eight 8-byte pointers, four 4-byte LONGs and two 4-byte gaps make 64 + 16 + 8 = 88. A build with
// 4-byte pointers would give 48 and stop here, as would a LONG of 8 bytes.
static_assert(sizeof(KIVFile_HeaderData) == 88, "KIVFile_HeaderData is 88 bytes");
// The offsets catch what the size cannot: swapping distance_units and angle_units still gives 88
// bytes, but fails two of these checks.
static_assert(offsetof(KIVFile_HeaderData, eyedat_file_name) == 0, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, version) == 8, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, system_type) == 16, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, monocular_or_binocular) == 24, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, eyd_or_ehd) == 32, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, update_rate) == 40, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, distance_units) == 48, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, angle_units) == 56, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, user_description) == 64, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, creation_time) == 72, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, number_of_segments) == 80, "header record layout");
static_assert(offsetof(KIVFile_HeaderData, number_of_overtimes) == 84, "header record layout");

// The GUID must equal the value of IID_IKIVFile. Compiled clients call by position in the method
// table: after the three IUnknown and four IDispatch entries, OpenFileForReading is entry 7
// counted from 0 and GetVideoFileInfo entry 18. Inserting or reordering methods therefore sends
// existing clients to the wrong one. Scripts call by DISPID instead, so the numbers noted below
// have to agree with the type information that Invoke searches.
MIDL_INTERFACE("AFCEFE85-5F26-4300-BBB2-6FF55E5C9553")
IKIVFile : public IDispatch {
    // DISPID 1
    virtual HRESULT STDMETHODCALLTYPE OpenFileForReading(BSTR filename, LONG * segmentCount, SAFEARRAY * *itemNames,
                                                         LONG * itemCount, LONG * overtimeCount) = 0;
    // DISPID 2
    virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;
    // DISPID 3
    virtual HRESULT STDMETHODCALLTYPE FindRecordByTime(LONG segment_number, LONG time_in_msecs,
                                                       LONG * video_field_number) = 0;
    // DISPID 4
    virtual HRESULT STDMETHODCALLTYPE FindRecord(LONG segment_number, LONG video_field_number) = 0;
    // DISPID 5
    virtual HRESULT STDMETHODCALLTYPE ReadDataRecord(SAFEARRAY * *dataItems, LONG * itemCount) = 0;
    // DISPID 6
    virtual HRESULT STDMETHODCALLTYPE GetSegmentInfo(LONG segment, LONG * numberDataRecords, double* startTime,
                                                     double* stopTime, LONG* startVideoAnnotationCount,
                                                     LONG* startVideoAnnotationCountRightEye) = 0;
    // DISPID 7
    virtual HRESULT STDMETHODCALLTYPE GetOvertimeInfo(LONG overtimeNo, LONG * overtimeCount, LONG * segment,
                                                      LONG * videoFieldCount, LONG * fileFieldCount) = 0;
    // DISPID 8
    virtual HRESULT STDMETHODCALLTYPE GetFileInfo(KIVFile_HeaderData * headerData) = 0;
    // DISPID 9
    virtual HRESULT STDMETHODCALLTYPE SetExactUpdateRate(double updateRate) = 0;
    // DISPID 10
    virtual HRESULT STDMETHODCALLTYPE GetLastError(BSTR * errorDesc) = 0;
    // DISPID 11
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(VARIANT_BOOL useNewTimeFormat) = 0;
    // DISPID 12
    virtual HRESULT STDMETHODCALLTYPE GetVideoFileInfo(VARIANT_BOOL * isCsvFile, BSTR * videoFile,
                                                       LONG * startRecord) = 0;
};
