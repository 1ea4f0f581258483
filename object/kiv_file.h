// CKIVFile: the one creatable object. It picks the reader of a file when the file is opened
// and forwards every data method to it; it owns the reader.
#pragma once
#include <KIVFileLib2.h>

#include "bulk_read.h"

class FormatReader;

class CKIVFile final : public IKIVFile {
public:
    // Makes a new object and asks it for riid. With an outer object the new one is
    // aggregated: riid must then be IID_IUnknown (else CLASS_E_NOAGGREGATION) and the
    // inner, non-delegating IUnknown is returned.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
    // For C++ clients inside this module, which also call the bulk read below: a new object,
    // not aggregated, with one reference that the caller releases.
    static HRESULT Create(CKIVFile** object);

    // IUnknown: delegates to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch, served from the type information of IKIVFile.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IKIVFile
    HRESULT STDMETHODCALLTYPE OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                                 LONG* itemCount, LONG* overtimeCount) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE FindRecordByTime(LONG segment_number, LONG time_in_msecs,
                                               LONG* video_field_number) override;
    HRESULT STDMETHODCALLTYPE FindRecord(LONG segment_number, LONG video_field_number) override;
    HRESULT STDMETHODCALLTYPE ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount) override;
    HRESULT STDMETHODCALLTYPE GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                             double* stopTime, LONG* startVideoAnnotationCount,
                                             LONG* startVideoAnnotationCountRightEye) override;
    HRESULT STDMETHODCALLTYPE GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                              LONG* videoFieldCount, LONG* fileFieldCount) override;
    HRESULT STDMETHODCALLTYPE GetFileInfo(KIVFile_HeaderData* headerData) override;
    HRESULT STDMETHODCALLTYPE SetExactUpdateRate(double updateRate) override;
    HRESULT STDMETHODCALLTYPE GetLastError(BSTR* errorDesc) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(VARIANT_BOOL useNewTimeFormat) override;
    HRESULT STDMETHODCALLTYPE GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord) override;

    // For C++ clients inside this module only: the bulk read of the open file (bulk_read.h),
    // a call on this object like the ones above (same thread, same state, the same guard).
    // E_FAIL at once while no file is open, with the text and *failure untouched.
    HRESULT ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure);

private:
    explicit CKIVFile(IUnknown* outer);
    ~CKIVFile();
    CKIVFile(const CKIVFile&) = delete;
    CKIVFile& operator=(const CKIVFile&) = delete;

    HRESULT OpenChecked(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                        LONG* overtimeCount);

    // The object's own identity: answers QueryInterface and counts references whether or
    // not the object is aggregated.
    struct NonDelegatingUnknown final : public IUnknown {
        CKIVFile* owner = nullptr;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
    };

    NonDelegatingUnknown m_inner;
    IUnknown* m_controllingUnknown;  // the outer object, or m_inner
    // Apartment-threaded: every call comes from one thread, so a plain count.
    ULONG m_refCount = 0;
    FormatReader* m_reader = nullptr;
};
