/*
 * Wraps another object's IDispatch so that callers can use it as an IKIVFile. The small helpers
 * build VARIANTs, each interface method lines them up in parameter order in a local array, and
 * Call turns the name into a DISPID, reverses the array and invokes the target. Output arguments
 * are passed as pointers to the caller's own variables, so the target writes straight into them,
 * while results of the retval kind come back in a VARIANT that the method unpacks. The four
 * IDispatch methods skip this path and go to the target unchanged.
 */
#include "late_bound_kivfile.h"

#include <vector>

namespace {

// Sets just the type tag; the caller must store the union member that matches vt before handing
// the variant to Call.
VARIANT ByValue(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

VARIANT Long(LONG value)
{
    VARIANT v = ByValue(VT_I4);
    v.lVal = value;
    return v;
}

// The variant borrows the pointer, so the variable behind it must outlive the Invoke that writes
// to it.
VARIANT RefLong(LONG* out)
{
    VARIANT v = ByValue(VT_BYREF | VT_I4);
    v.plVal = out;
    return v;
}

VARIANT RefDouble(double* out)
{
    VARIANT v = ByValue(VT_BYREF | VT_R8);
    v.pdblVal = out;
    return v;
}

}  // namespace

// The reference count starts at 1, so the creator owns the first reference and ends it with
// Release. The target must not be null, as it is used at once.
LateBoundKivFile::LateBoundKivFile(IDispatch* target, IRecordInfo* recordInfo)
    : m_target(target), m_recordInfo(recordInfo)
{
    m_target->AddRef();
    if (m_recordInfo != nullptr) m_recordInfo->AddRef();
}

LateBoundKivFile::~LateBoundKivFile()
{
    if (m_recordInfo != nullptr) m_recordInfo->Release();
    m_target->Release();
}

// Answers for the wrapper itself and never asks the target, so a client that queries for IDispatch
// or IKIVFile stays on the late-bound path. One pointer serves all three interfaces.
HRESULT STDMETHODCALLTYPE LateBoundKivFile::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IKIVFile)) {
        *ppv = static_cast<IKIVFile*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE LateBoundKivFile::AddRef()
{
    return ++m_refCount;
}

ULONG STDMETHODCALLTYPE LateBoundKivFile::Release()
{
    // The count is copied first because the member no longer exists after the delete.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetTypeInfoCount(UINT* pctinfo)
{
    return m_target->GetTypeInfoCount(pctinfo);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo)
{
    return m_target->GetTypeInfo(iTInfo, lcid, ppTInfo);
}

// The DISPIDs are the target's own, so they stay valid for Invoke below, which goes to the same
// target.
HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                          DISPID* rgDispId)
{
    return m_target->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                                   UINT* puArgErr)
{
    return m_target->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// Returns the lookup failure, the Invoke failure or, for a raised exception, the code carried in
// it. The args stay the caller's property: they are copied bitwise and never cleared here. A null
// result means that the caller expects no return value.
HRESULT LateBoundKivFile::Call(const OLECHAR* name, VARIANT* args, UINT count, VARIANT* result)
{
    DISPID dispid = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = m_target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr)) {
        // A later successful lookup doesn't reset this, so one missing name still shows after a
        // whole run of calls.
        m_nameFailure = hr;
        return hr;
    }
    // IDispatch takes the arguments last to first.
    std::vector<VARIANT> reversed(args, args + count);
    // For FindRecord(2, 500) args holds {2, 500} and ordered holds {500, 2}.
    std::vector<VARIANT> ordered(reversed.rbegin(), reversed.rend());
    DISPPARAMS params = {count == 0 ? nullptr : ordered.data(), nullptr, count, 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    // Receives a result nobody asked for, so that it can be freed. When the caller passes its own
    // result, this stays empty and clearing it does nothing.
    VARIANT ignored;
    VariantInit(&ignored);
    hr = m_target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          result != nullptr ? result : &ignored, &exception, &argError);
    VariantClear(&ignored);
    if (hr == DISP_E_EXCEPTION) {
        // The method's own failure code, as Invoke reports it.
        SysFreeString(exception.bstrSource);
        // The strings in EXCEPINFO belong to the caller of Invoke. Those left null by the zeroed
        // structure are ignored by SysFreeString.
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        // An scode of 0 equals S_OK and would turn the exception into a success, hence E_FAIL.
        hr = exception.scode != 0 ? exception.scode : E_FAIL;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                                               LONG* itemCount, LONG* overtimeCount)
{
    *itemNames = nullptr;
    // The third argument carries the address of the caller's array pointer, so the target can put
    // a new array there. It is nulled beforehand, so a failed name lookup leaves null behind and
    // not an undefined pointer.
    VARIANT args[5] = {ByValue(VT_BSTR), RefLong(segmentCount), ByValue(VT_BYREF | VT_ARRAY | VT_BSTR),
                       RefLong(itemCount), RefLong(overtimeCount)};
    args[0].bstrVal = filename;
    args[2].pparray = itemNames;
    return Call(OLESTR("OpenFileForReading"), args, 5, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::CloseFile()
{
    return Call(OLESTR("CloseFile"), nullptr, 0, nullptr);
}

// The field number is the method's return value, so two arguments are sent and not three. A result
// of a type other than VT_I4 leaves *video_field_number as it was.
HRESULT STDMETHODCALLTYPE LateBoundKivFile::FindRecordByTime(LONG segment_number, LONG time_in_msecs,
                                                             LONG* video_field_number)
{
    VARIANT args[2] = {Long(segment_number), Long(time_in_msecs)};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Call(OLESTR("FindRecordByTime"), args, 2, &result);
    // The field number is stored before the record is looked for, so it is also there when the
    // call fails; IDispatch hands the result back only on success.
    if (SUCCEEDED(hr) && result.vt == VT_I4) *video_field_number = result.lVal;
    VariantClear(&result);
    return hr;
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::FindRecord(LONG segment_number, LONG video_field_number)
{
    VARIANT args[2] = {Long(segment_number), Long(video_field_number)};
    return Call(OLESTR("FindRecord"), args, 2, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    *dataItems = nullptr;
    VARIANT args[2] = {ByValue(VT_BYREF | VT_ARRAY | VT_VARIANT), RefLong(itemCount)};
    args[0].pparray = dataItems;
    return Call(OLESTR("ReadDataRecord"), args, 2, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                                           double* stopTime, LONG* startVideoAnnotationCount,
                                                           LONG* startVideoAnnotationCountRightEye)
{
    VARIANT args[6] = {Long(segment),         RefLong(numberDataRecords),         RefDouble(startTime),
                       RefDouble(stopTime),   RefLong(startVideoAnnotationCount), RefLong(startVideoAnnotationCountRightEye)};
    return Call(OLESTR("GetSegmentInfo"), args, 6, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                                            LONG* videoFieldCount, LONG* fileFieldCount)
{
    VARIANT args[5] = {Long(overtimeNo), RefLong(overtimeCount), RefLong(segment), RefLong(videoFieldCount),
                       RefLong(fileFieldCount)};
    return Call(OLESTR("GetOvertimeInfo"), args, 5, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetFileInfo(KIVFile_HeaderData* headerData)
{
    if (m_recordInfo == nullptr) return E_NOTIMPL;
    VARIANT args[1] = {ByValue(VT_BYREF | VT_RECORD)};
    // The record is written in place in the caller's structure, with m_recordInfo describing its
    // layout. No reference is added for the variant, since it is never cleared.
    args[0].pvRecord = headerData;
    args[0].pRecInfo = m_recordInfo;
    return Call(OLESTR("GetFileInfo"), args, 1, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::SetExactUpdateRate(double updateRate)
{
    VARIANT args[1] = {ByValue(VT_R8)};
    args[0].dblVal = updateRate;
    return Call(OLESTR("SetExactUpdateRate"), args, 1, nullptr);
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetLastError(BSTR* errorDesc)
{
    *errorDesc = nullptr;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Call(OLESTR("GetLastError"), nullptr, 0, &result);
    // Ownership of the string moves from the variant to the caller, so this path must skip
    // VariantClear; clearing would free the text just handed out.
    if (SUCCEEDED(hr) && result.vt == VT_BSTR) {
        *errorDesc = result.bstrVal;
        return hr;
    }
    VariantClear(&result);
    return hr;
}

HRESULT STDMETHODCALLTYPE LateBoundKivFile::SetTimeFormat(VARIANT_BOOL useNewTimeFormat)
{
    VARIANT args[1] = {ByValue(VT_BOOL)};
    args[0].boolVal = useNewTimeFormat;
    return Call(OLESTR("SetTimeFormat"), args, 1, nullptr);
}

// All three arguments are outputs, passed by reference in parameter order; a string stored in
// *videoFile becomes the caller's to free.
HRESULT STDMETHODCALLTYPE LateBoundKivFile::GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord)
{
    *videoFile = nullptr;
    VARIANT args[3] = {ByValue(VT_BYREF | VT_BOOL), ByValue(VT_BYREF | VT_BSTR), RefLong(startRecord)};
    args[0].pboolVal = isCsvFile;
    args[1].pbstrVal = videoFile;
    return Call(OLESTR("GetVideoFileInfo"), args, 3, nullptr);
}
