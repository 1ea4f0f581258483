/*
 * Implements the COM object that passes calls on an open file to a format-specific reader.
 * OpenFileForReading closes any earlier file, detects the format from the name and the first
 * bytes, creates the reader and lets it open the file; the data methods then go to that reader and
 * return E_FAIL while there is none. Two IUnknown identities share one reference count: the public
 * one passes its calls to the controlling unknown, while the inner one does the counting and
 * deletes the object at zero. Construction takes one module lock and destruction gives it back.
 */
#include "kiv_file.h"

#include <new>

#include "bulk_read.h"
#include "ikivfile_dispatch.h"
#include "data_file.h"
#include "format_detection.h"
#include "interface_guard.h"
#include "last_error.h"
#include "module_lock.h"
#include "reader_factory.h"
#include "text_conversion.h"
#include "time_format.h"

// Nothing is thrown across the interface: every method that calls into a reader or the
// dispatch code runs under Guarded (interface_guard.h), which makes memory that runs out
// E_OUTOFMEMORY and anything else E_FAIL.

HRESULT CKIVFile::Create(CKIVFile** object)
{
    if (object == nullptr) return E_POINTER;
    *object = new (std::nothrow) CKIVFile(nullptr);
    // The nothrow new has then already set *object to null, so the caller gets a null pointer
    // along with the error.
    if (*object == nullptr) return E_OUTOFMEMORY;
    (*object)->AddRef();
    return S_OK;
}

HRESULT CKIVFile::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An aggregating object must receive the inner IUnknown, because the IUnknown methods of the
    // other interface lead back to the outer object and could not control this one's lifetime.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    CKIVFile* object = new (std::nothrow) CKIVFile(outer);
    if (object == nullptr) return E_OUTOFMEMORY;
    // Hold a reference while asking, so a failed query destroys the object.
    object->m_inner.AddRef();
    HRESULT hr = object->m_inner.QueryInterface(riid, ppv);
    // After a successful query the count is 2 and this leaves the caller's 1. After a failed one
    // it drops from 1 to 0 and deletes the object, with *ppv null.
    object->m_inner.Release();
    return hr;
}

// No reference is taken on the outer object: it holds this one, and a counted pointer back would
// keep both alive forever.
CKIVFile::CKIVFile(IUnknown* outer)
    : m_controllingUnknown(outer != nullptr ? outer : static_cast<IUnknown*>(&m_inner))
{
    // The inner unknown reaches the count and the public interface through owner, so it must be
    // set before the first AddRef or query.
    m_inner.owner = this;
    LockModule();
}

CKIVFile::~CKIVFile()
{
    // The reader is destroyed while the module lock is still held, since the module may unload
    // once the count is zero.
    CloseFile();
    UnlockModule();
}

HRESULT STDMETHODCALLTYPE CKIVFile::NonDelegatingUnknown::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is answered with the inner object itself, so the identity pointer is the same for
    // every such query made here.
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
    } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IKIVFile)) {
        *ppv = static_cast<IKIVFile*>(owner);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The reference is counted through the pointer handed out: for IUnknown it lands on this
    // object's count, for the other interfaces on the controlling unknown, which under aggregation
    // is the outer object. The cast from void* relies on the IUnknown part starting at the stored
    // address.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CKIVFile::NonDelegatingUnknown::AddRef()
{
    return ++owner->m_refCount;
}

ULONG STDMETHODCALLTYPE CKIVFile::NonDelegatingUnknown::Release()
{
    // The count is copied to a local because this struct is a member of owner: after the delete no
    // member may be touched.
    const ULONG count = --owner->m_refCount;
    if (count == 0) delete owner;
    return count;
}

HRESULT STDMETHODCALLTYPE CKIVFile::QueryInterface(REFIID riid, void** ppv)
{
    return m_controllingUnknown->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CKIVFile::AddRef()
{
    return m_controllingUnknown->AddRef();
}

ULONG STDMETHODCALLTYPE CKIVFile::Release()
{
    return m_controllingUnknown->Release();
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo)
{
    return Guarded([&] { return KIVFileDispatchGetTypeInfo(iTInfo, lcid, ppTInfo); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                  DISPID* rgDispId)
{
    return Guarded([&] { return KIVFileDispatchGetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr)
{
    // The dispatch code is a free function, so the object goes along as the target of
    // dispIdMember.
    return Guarded([&] {
        return KIVFileDispatchInvoke(this, dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                     puArgErr);
    });
}

// The work is done in OpenChecked so that the clean-up here also runs after an exception, which
// Guarded has by then turned into a failure code.
HRESULT STDMETHODCALLTYPE CKIVFile::OpenFileForReading(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames,
                                                       LONG* itemCount, LONG* overtimeCount)
{
    const HRESULT hr = Guarded([&] { return OpenChecked(filename, segmentCount, itemNames, itemCount, overtimeCount); });
    // A failed open, also one that ran out of memory half-way, leaves the object closed; the
    // reader's message stays.
    if (FAILED(hr)) CloseFile();
    return hr;
}

HRESULT CKIVFile::OpenChecked(BSTR filename, LONG* segmentCount, SAFEARRAY** itemNames, LONG* itemCount,
                              LONG* overtimeCount)
{
    // Whatever happens next, a file that is still open is closed first.
    CloseFile();
    // Tested only after the close, so a call with a null output pointer still closes the earlier
    // file.
    if (segmentCount == nullptr || itemNames == nullptr || itemCount == nullptr || overtimeCount == nullptr) {
        return E_POINTER;
    }

    // The narrow name serves only the extension test; the file itself is opened by the wide name.
    const std::string name = BstrToNarrow(filename);
    FileFormat format;
    {
        DataFile file;
        if (!file.Open(filename)) {
            return ReportFailure(file.RefusedAsNotRegular() ? OLESTR("Cannot open the file. It is not a regular file")
                                                            : OLESTR("Cannot open the file. Make sure it exists"));
        }
        // A file must be at least 101 bytes long, whatever its format.
        if (file.Length() <= 100) return ReportFailure(OLESTR("Error: file is too short"));
        uint8_t head[kDetectionPeekSize] = {};
        // Fewer bytes than asked for are acceptable: headSize bounds the content tests, which need
        // 18 bytes for "[File_Description]" and 10 for "EYEDAT V1.".
        const size_t headSize = file.Read(head, sizeof head);
        format = DetectFileFormat(name.c_str(), head, headSize);
        // The chosen reader opens the file again by itself.
    }
    // Rejecting Unknown here keeps CreateReader from returning null for it, so m_reader is used
    // below without a test.
    if (format == FileFormat::Unknown) return ReportFailure(OLESTR("Illegal file format"));

    // Stored in the member before the reader opens the file, so that OpenFileForReading can find
    // and delete the reader if the open fails or throws.
    m_reader = CreateReader(format);
    return m_reader->OpenFileForReading(filename, segmentCount, itemNames, itemCount, overtimeCount);
}

HRESULT CKIVFile::ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure)
{
    // The open-file test comes before the pointer test, so without a file the answer is E_FAIL
    // even for null pointers, and *read keeps its old value.
    if (m_reader == nullptr) return E_FAIL;
    if (read == nullptr || failure == nullptr) return E_POINTER;
    *read = 0;
    return Guarded([&] { return m_reader->ReadRecords(run, sink, read, failure); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::CloseFile()
{
    // Closing twice is harmless, which lets the destructor and both open methods call this without
    // asking whether a file is open.
    if (m_reader == nullptr) return S_OK;
    FormatReader* reader = m_reader;
    // Cleared before the reader is called, so the object already counts as closed if the reader
    // throws, and the reader is deleted only once.
    m_reader = nullptr;
    try {
        reader->CloseFile();
    } catch (...) {
        // Closing always succeeds; the reader is destroyed whatever it reported.
    }
    delete reader;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKIVFile::FindRecordByTime(LONG segment_number, LONG time_in_msecs,
                                                     LONG* video_field_number)
{
    if (m_reader == nullptr) return E_FAIL;
    return Guarded([&] { return m_reader->FindRecordByTime(segment_number, time_in_msecs, video_field_number); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::FindRecord(LONG segment_number, LONG video_field_number)
{
    if (m_reader == nullptr) return E_FAIL;
    return Guarded([&] { return m_reader->FindRecord(segment_number, video_field_number); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::ReadDataRecord(SAFEARRAY** dataItems, LONG* itemCount)
{
    if (m_reader == nullptr) return E_FAIL;
    if (dataItems == nullptr || itemCount == nullptr) return E_POINTER;
    return Guarded([&] { return m_reader->ReadDataRecord(dataItems, itemCount); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetSegmentInfo(LONG segment, LONG* numberDataRecords, double* startTime,
                                                   double* stopTime, LONG* startVideoAnnotationCount,
                                                   LONG* startVideoAnnotationCountRightEye)
{
    if (m_reader == nullptr) return E_FAIL;
    // All outputs are checked before the reader runs, so a null one means that none of them is
    // written.
    if (numberDataRecords == nullptr || startTime == nullptr || stopTime == nullptr ||
        startVideoAnnotationCount == nullptr || startVideoAnnotationCountRightEye == nullptr) {
        return E_POINTER;
    }
    return Guarded([&] {
        return m_reader->GetSegmentInfo(segment, numberDataRecords, startTime, stopTime, startVideoAnnotationCount,
                                        startVideoAnnotationCountRightEye);
    });
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetOvertimeInfo(LONG overtimeNo, LONG* overtimeCount, LONG* segment,
                                                    LONG* videoFieldCount, LONG* fileFieldCount)
{
    if (m_reader == nullptr) return E_FAIL;
    if (overtimeCount == nullptr || segment == nullptr || videoFieldCount == nullptr || fileFieldCount == nullptr) {
        return E_POINTER;
    }
    return Guarded(
        [&] { return m_reader->GetOvertimeInfo(overtimeNo, overtimeCount, segment, videoFieldCount, fileFieldCount); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetFileInfo(KIVFile_HeaderData* headerData)
{
    if (m_reader == nullptr) return E_FAIL;
    if (headerData == nullptr) return E_POINTER;
    return Guarded([&] { return m_reader->GetFileInfo(headerData); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::SetExactUpdateRate(double updateRate)
{
    if (m_reader == nullptr) return E_FAIL;
    return Guarded([&] { return m_reader->SetExactUpdateRate(updateRate); });
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetLastError(BSTR* errorDesc)
{
    // A failed open has already deleted its reader, so its text is then fetched through
    // TakeLastErrorText instead.
    if (m_reader != nullptr) return Guarded([&] { return m_reader->GetLastError(errorDesc); });
    return TakeLastErrorText(errorDesc);
}

HRESULT STDMETHODCALLTYPE CKIVFile::SetTimeFormat(VARIANT_BOOL useNewTimeFormat)
{
    // Only VARIANT_TRUE selects the new format; 1 and every other value select the old one.
    g_useNewTimeFormat.store(useNewTimeFormat == VARIANT_TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKIVFile::GetVideoFileInfo(VARIANT_BOOL* isCsvFile, BSTR* videoFile, LONG* startRecord)
{
    if (m_reader == nullptr) return E_FAIL;
    if (isCsvFile == nullptr || videoFile == nullptr || startRecord == nullptr) return E_POINTER;
    return Guarded([&] { return m_reader->GetVideoFileInfo(isCsvFile, videoFile, startRecord); });
}
