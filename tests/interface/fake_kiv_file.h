// An IKIVFile whose methods record their arguments and give fixed values, so the IDispatch
// code can be checked for every kind of argument without a data file.
#pragma once
#include <KIVFileLib2.h>

#include <string>

// The object does not manage its own lifetime: the test that creates it owns it and must keep it
// alive while any interface pointer to it is in use. Both public fields may be changed or read
// between calls. A failure code in failWith stops a data method before it writes results, but
// lastCall is still updated.
class FakeKivFile final : public IKIVFile {
public:
    // When set, every method returns this without writing anything.
    HRESULT failWith = S_OK;
    // What the last call received, as text: "FindRecord 2 7".
    std::string lastCall;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // A constant in place of a count, so unbalanced AddRef and Release calls go unnoticed and
    // Release never deletes the object.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The IDispatch methods from here to Invoke neither read failWith nor write lastCall
    // themselves; only the data method that Invoke reaches does.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                     UINT* puArgErr) override;

    // These are overrides, so their places in the table of functions come from IKIVFile and not
    // from the order in this class.
    HRESULT STDMETHODCALLTYPE OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                                 LONG* itemCount, LONG* overtimeCount) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    // The only method whose result depends on its arguments; the others that have results give
    // constants.
    HRESULT STDMETHODCALLTYPE FindRecordByTime(LONG segment_number, LONG time_in_msecs,
                                               LONG* video_field_number) override;
    HRESULT STDMETHODCALLTYPE FindRecord(LONG segment_number, LONG video_field_number) override;
    HRESULT STDMETHODCALLTYPE ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount) override;
    HRESULT STDMETHODCALLTYPE GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                             double* stopTime, LONG* startVideoAnnotationCount,
                                             LONG* startVideoAnnotationCountRightEye) override;
    HRESULT STDMETHODCALLTYPE GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                              LONG* videoFieldCount, LONG* fileFieldCount) override;
    // The caller frees the file name string in the record after a successful call.
    HRESULT STDMETHODCALLTYPE GetFileInfo(KIVFile_HeaderData* headerData) override;
    HRESULT STDMETHODCALLTYPE SetExactUpdateRate(double updateRate) override;
    HRESULT STDMETHODCALLTYPE GetLastError(BSTR* errorDesc) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(VARIANT_BOOL useNewTimeFormat) override;
    HRESULT STDMETHODCALLTYPE GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord) override;
};
