// IKIVFile over IDispatch: every method of this object is one IDispatch::Invoke on the real
// object, by the DISPID that GetIDsOfNames gives for the method's name, with the [out]
// arguments passed by reference and [out, retval] results taken from the call's result. A
// transcript read through it must equal the transcript read through the table of functions.
#pragma once
#include <KIVFileLib2.h>

class LateBoundKivFile final : public IKIVFile {
public:
    // Keeps a reference to target; recordInfo (for KIVFile_HeaderData) may be null, and
    // GetFileInfo then fails with E_NOTIMPL.
    LateBoundKivFile(IDispatch* target, IRecordInfo* recordInfo);
    ~LateBoundKivFile();
    LateBoundKivFile(const LateBoundKivFile&) = delete;
    LateBoundKivFile& operator=(const LateBoundKivFile&) = delete;

    // The failure of the last GetIDsOfNames, if any.
    HRESULT NameFailure() const { return m_nameFailure; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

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

private:
    // Calls `name` with args in the order of the method's parameters.
    HRESULT Call(const OLECHAR* name, VARIANT* args, UINT count, VARIANT* result);

    IDispatch* m_target;
    IRecordInfo* m_recordInfo;
    ULONG m_refCount = 1;
    HRESULT m_nameFailure = S_OK;
};
