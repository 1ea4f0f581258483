/*
 * Answers the IKIVFile methods from constants and notes each data call, so a test can see which
 * arguments arrived and which results went back. A data method writes lastCall first, then returns
 * failWith if that is a failure code, then checks its out pointers, and only after that fills in
 * results. Invoke hands this object to the shared dispatch function, which lets a call by dispid
 * come back into the data methods here. Strings and arrays given out are newly allocated and
 * belong to the caller.
 */
#include "fake_kiv_file.h"

#include "ikivfile_dispatch.h"
#include "kiv_client.h"

namespace {

// Gives a new BSTR that the receiver must free with SysFreeString, or null when memory runs out.
BSTR Text(const char16_t* text)
{
    return SysAllocString(text);
}

// An array of texts, or null when memory runs out (nothing is left allocated then).
SAFEARRAY* Names()
{
    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    if (names == nullptr) return nullptr;
    const char16_t* texts[] = {u"segment", u"pupil_diam"};
    for (LONG i = 0; i < 2; ++i) {
        BSTR text = Text(texts[i]);
        // A text that could not be allocated is turned into E_OUTOFMEMORY, so both kinds of
        // failure leave through the same cleanup below.
        const HRESULT hr = text != nullptr ? SafeArrayPutElement(names, &i, text) : E_OUTOFMEMORY;
        // SafeArrayPutElement stores its own copy of a BSTR, so this one is freed on success and
        // on failure alike. SysFreeString accepts null.
        SysFreeString(text);
        if (FAILED(hr)) {
            // Destroying the array also frees the strings already stored in it.
            SafeArrayDestroy(names);
            return nullptr;
        }
    }
    return names;
}

}  // namespace

// Hands out this same object for every interface id. No reference is counted, because AddRef and
// Release return constants.
HRESULT STDMETHODCALLTYPE FakeKivFile::QueryInterface(REFIID, void** ppv)
{
    *ppv = this;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetTypeInfoCount(UINT* pctinfo)
{
    *pctinfo = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo)
{
    return KIVFileDispatchGetTypeInfo(iTInfo, lcid, ppTInfo);
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                     DISPID* rgDispId)
{
    return KIVFileDispatchGetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

// The only IDispatch method here that passes this on, since it has to reach the methods of this
// very object.
HRESULT STDMETHODCALLTYPE FakeKivFile::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                              UINT* puArgErr)
{
    return KIVFileDispatchInvoke(this, dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                 puArgErr);
}

HRESULT STDMETHODCALLTYPE FakeKivFile::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                                          LONG* itemCount, LONG* overtimeCount)
{
    lastCall = "OpenFileForReading " + Utf8(filename);
    // lastCall is already set here, so a test can check the arguments of a call that was told to
    // fail.
    if (FAILED(failWith)) return failWith;
    if (segmentCount == nullptr || itemNames == nullptr || itemCount == nullptr || overtimeCount == nullptr) {
        return E_POINTER;
    }
    *itemNames = Names();
    // The array is made before the counts are written, so running out of memory leaves the three
    // counts untouched. The item count of 2 must stay equal to the number of texts in Names.
    if (*itemNames == nullptr) return E_OUTOFMEMORY;
    *segmentCount = 3;
    *itemCount = 2;
    *overtimeCount = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::CloseFile()
{
    lastCall = "CloseFile";
    // With no results to write, failWith is returned as it is, and its default S_OK means success.
    return failWith;
}

// Works the result out from both arguments, so swapped ones show: segment 2 and time 7 give 2007,
// the other way round 7002.
HRESULT STDMETHODCALLTYPE FakeKivFile::FindRecordByTime(LONG segment_number, LONG time_in_msecs,
                                                        LONG* video_field_number)
{
    lastCall = "FindRecordByTime " + std::to_string(segment_number) + " " + std::to_string(time_in_msecs);
    if (FAILED(failWith)) return failWith;
    if (video_field_number == nullptr) return E_POINTER;
    *video_field_number = segment_number * 1000 + time_in_msecs;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::FindRecord(LONG segment_number, LONG video_field_number)
{
    lastCall = "FindRecord " + std::to_string(segment_number) + " " + std::to_string(video_field_number);
    return failWith;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    lastCall = "ReadDataRecord";
    if (FAILED(failWith)) return failWith;
    if (dataItems == nullptr || itemCount == nullptr) return E_POINTER;
    SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    if (values == nullptr) return E_OUTOFMEMORY;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 2;
    LONG index = 0;
    // The array takes a copy of the VARIANT, so the same local can be refilled for the next
    // element. Neither VT_I4 nor VT_R4 owns memory, so it needs no VariantClear.
    HRESULT hr = SafeArrayPutElement(values, &index, &value);
    value.vt = VT_R4;
    value.fltVal = 1.5f;
    index = 1;
    // Runs only if the first element went in, so hr keeps the first failure.
    if (SUCCEEDED(hr)) hr = SafeArrayPutElement(values, &index, &value);
    if (FAILED(hr)) {
        SafeArrayDestroy(values);
        return hr;
    }
    *dataItems = values;
    *itemCount = 2;
    return S_OK;
}

// The five results all differ, so two out arguments that change places are noticed. The two counts
// differ only in sign, 7 and -7.
HRESULT STDMETHODCALLTYPE FakeKivFile::GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                                      double* stopTime, LONG* startVideoAnnotationCount,
                                                      LONG* startVideoAnnotationCountRightEye)
{
    lastCall = "GetSegmentInfo " + std::to_string(segment);
    if (FAILED(failWith)) return failWith;
    if (numberDataRecords == nullptr || startTime == nullptr || stopTime == nullptr ||
        startVideoAnnotationCount == nullptr || startVideoAnnotationCountRightEye == nullptr) {
        return E_POINTER;
    }
    *numberDataRecords = 120;
    *startTime = 0.5;
    *stopTime = 2.25;
    *startVideoAnnotationCount = 7;
    *startVideoAnnotationCountRightEye = -7;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                                       LONG* videoFieldCount, LONG* fileFieldCount)
{
    lastCall = "GetOvertimeInfo " + std::to_string(overtimeNo);
    if (FAILED(failWith)) return failWith;
    if (overtimeCount == nullptr || segment == nullptr || videoFieldCount == nullptr || fileFieldCount == nullptr) {
        return E_POINTER;
    }
    *overtimeCount = 4;
    *segment = 1;
    *videoFieldCount = 300;
    *fileFieldCount = 299;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetFileInfo(KIVFile_HeaderData* headerData)
{
    lastCall = "GetFileInfo";
    if (FAILED(failWith)) return failWith;
    if (headerData == nullptr) return E_POINTER;
    *headerData = KIVFile_HeaderData{};
    // The record was cleared just before, so the string fields not set here are null, which as a
    // BSTR means an empty text.
    headerData->eyedat_file_name = Text(u"run.eyd");
    headerData->version = 31;
    headerData->update_rate = 60;
    headerData->number_of_segments = 3;
    headerData->number_of_overtimes = 1;
    return headerData->eyedat_file_name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::SetExactUpdateRate(double updateRate)
{
    char text[32];
    // %g drops trailing zeros, so 60.0 is recorded as "60" and 59.94 as "59.94", where
    // std::to_string would give "59.940000".
    snprintf(text, sizeof text, "%g", updateRate);
    lastCall = std::string("SetExactUpdateRate ") + text;
    return failWith;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetLastError(BSTR* errorDesc)
{
    // This call replaces lastCall too, so a test must look at an earlier call's text before asking
    // for the error.
    lastCall = "GetLastError";
    if (FAILED(failWith)) return failWith;
    if (errorDesc == nullptr) return E_POINTER;
    *errorDesc = Text(u"Illegal file format");
    return *errorDesc != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::SetTimeFormat(VARIANT_BOOL useNewTimeFormat)
{
    // VARIANT_BOOL is a 16-bit integer and VARIANT_TRUE is -1, so true is recorded as
    // "SetTimeFormat -1" and false as "SetTimeFormat 0".
    lastCall = "SetTimeFormat " + std::to_string(useNewTimeFormat);
    return failWith;
}

HRESULT STDMETHODCALLTYPE FakeKivFile::GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord)
{
    lastCall = "GetVideoFileInfo";
    if (FAILED(failWith)) return failWith;
    if (isCsvFile == nullptr || videoFile == nullptr || startRecord == nullptr) return E_POINTER;
    *videoFile = Text(u"scene.avi");
    // The only step that can fail comes before the other two results are written.
    if (*videoFile == nullptr) return E_OUTOFMEMORY;
    *isCsvFile = VARIANT_TRUE;
    *startRecord = 12;
    return S_OK;
}
