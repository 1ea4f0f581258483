// The C++ COM client of KIVFileLib2.DLL: creates the object through the system's COM by both
// ProgIDs and checks every method of IKIVFile, bound early through the table of functions
// and late through IDispatch, in a single-threaded apartment and from a multithreaded
// apartment (where every call passes through the merged proxy/stub).
//
//   com_client.exe OUTPUT_FOLDER SAMPLE_FILE...
//
// Writes OUTPUT_FOLDER\<sample>.txt, the transcript of each sample file read early-bound in
// the single-threaded apartment, for comparison with the Linux build's transcript; checks
// that the late-bound and the cross-apartment transcripts equal it. Ends with the line
// "N passed, M failed".
#include <KIVFileLib2.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kivfile_transcript.h"
#include "late_bound_kivfile.h"
#include "type_library_transcript.h"

namespace {

// The counters are plain ints although the worker thread of RunCrossApartmentChecks also counts:
// main waits in join meanwhile, so two threads never touch them at once.
int g_passed = 0;
int g_failed = 0;
int g_skipped = 0;

// Whether the system's COM is Wine's, whose IDispatch is known to differ from Windows' in
// two places (see WineComparable).
bool RunningOnWine()
{
    // Wine's ntdll exports wine_get_version and Windows' does not. GetModuleHandleW takes no
    // reference, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A skipped check counts neither as passed nor as failed, so it leaves the exit code alone and
// only shows in the extra line main prints.
void Skip(const std::string& what, const std::string& why)
{
    ++g_skipped;
    std::printf("skip - %s: %s\n", what.c_str(), why.c_str());
    std::fflush(stdout);
}

// A transcript without what Wine's ITypeInfo::Invoke cannot do as Windows does:
// - it does not pass records (VT_RECORD) to a method: "TKIND_RECORD unhandled", E_NOTIMPL,
//   so late-bound GetFileInfo fails there;
// - for an [out, retval] BSTR that the method leaves null it hands back an empty BSTR (it
//   copies the result with its VariantCopy, which makes an empty BSTR of a null one), so a
//   late-bound GetLastError cannot tell an empty text from a taken (null) one.
std::string WineComparable(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    // True from a GetFileInfo line until the next line that is not its continuation. A successful
    // call writes two lines and a failed one only the first, so the second is dropped only where
    // it exists.
    bool skipContinuation = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line break runs to the end of the text; pos then passes size() and
        // ends the loop. "a\nb" gives lines at 0 and 2 and comes out as "a\nb\n", so a missing
        // final line break makes no difference to the comparison.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.compare(0, 12, "GetFileInfo ") == 0) {
            skipContinuation = true;
            continue;
        }
        if (skipContinuation && line.compare(0, 17, "  distance_units=") == 0) continue;
        skipContinuation = false;
        // Both forms become the same marker, so an empty and a null text compare equal, but only
        // after a GetLastError that returned S_OK. The search covers the whole line because the
        // transcript often puts the error text after another call's result.
        for (const std::string& form : {std::string("GetLastError 0x00000000 ''"), std::string("GetLastError 0x00000000 <null>")}) {
            const size_t at = line.find(form);
            if (at != std::string::npos) line.replace(at, form.size(), "GetLastError 0x00000000 <empty or null>");
        }
        out += line + "\n";
    }
    return out;
}


// Counts one result and prints it at once. The detail is shown only on failure, but callers build
// it every time, so it must be valid to compute on success too.
void Check(bool ok, const std::string& what, const std::string& detail = std::string())
{
    if (ok) {
        ++g_passed;
        std::printf("ok - %s\n", what.c_str());
    } else {
        ++g_failed;
        std::printf("FAIL - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    // Flushed line by line so that a crash or hang in the next COM call still leaves the results
    // so far in a redirected output.
    std::fflush(stdout);
}

// Compares a late-bound transcript with the early-bound one.
void CheckLateTranscript(const std::string& late, const std::string& early, const std::string& what)
{
    // An exact match is accepted first, on Wine as well; the reduced comparison is only tried when
    // the full one has failed.
    if (late == early) {
        Check(true, what);
        return;
    }
    if (RunningOnWine()) {
        Check(WineComparable(late) == WineComparable(early),
              what + " (apart from GetFileInfo and null texts, where Wine's IDispatch differs)");
        return;
    }
    Check(false, what);
}

// Eight hexadecimal digits with leading zeros, through unsigned because HRESULT is signed: E_FAIL
// gives 0x80004005. The ten characters and the terminator fit in the buffer of 16.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Compares the exact code rather than success or failure, which matters for DllCanUnloadNow, where
// S_OK and S_FALSE are both successes with opposite meanings.
void CheckHr(HRESULT actual, HRESULT expected, const std::string& what)
{
    Check(actual == expected, what, "got " + Hex(actual) + ", expected " + Hex(expected));
}

void CheckText(const std::string& actual, const std::string& expected, const std::string& what)
{
    Check(actual == expected, what, "got \"" + actual + "\", expected \"" + expected + "\"");
}

// Widens char by char without a code page, so the argument must be ASCII. The non-ASCII file name
// is therefore written as a wide literal in CheckNonAsciiName.
std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Accepts both separators: "C:\data\a.csv" and "data/a.csv" both give "a.csv", and a name without
// a folder comes back whole.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the pointer by reference and clears it, so null is accepted and a second call on the same
// variable does nothing.
template <typename T>
void ReleaseIf(T*& p)
{
    if (p != nullptr) p->Release();
    p = nullptr;
}

// The last-error text through the object, as "<null>" or the text.
std::string TakeError(IKIVFile* file)
{
    // Reading the text also takes it: CheckRefusals expects the next call to give null. Each call
    // here therefore changes what a later check sees. The caller owns the BSTR and frees it after
    // the conversion.
    BSTR text = nullptr;
    file->GetLastError(&text);
    const std::string result = KivUtf8(text);
    SysFreeString(text);
    return result;
}

// A controlling unknown for the aggregation checks.
class Outer final : public IUnknown {
public:
    // Borrowed, not counted: CheckCreation holds the reference from CreateInstance and releases it
    // itself. Null until creation has returned, and until then only IUnknown is answered.
    IUnknown* inner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // The outer object answers IUnknown itself, since that pointer is the identity of the
        // whole aggregate. Every other interface is asked of the inner object's own IUnknown.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    // The object lives on the stack of CheckCreation, so Release never deletes it and the count
    // needs no interlocked operations: it is used from one thread only.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

private:
    ULONG m_refs = 1;
};

// Returns a reference the caller must release, or null. The failure has already been counted here,
// so callers simply return or go on when they get null.
IKIVFile* Create(const CLSID& clsid, const std::string& label)
{
    IKIVFile* file = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile, reinterpret_cast<void**>(&file));
    CheckHr(hr, S_OK, label + ": CoCreateInstance for IKIVFile");
    return SUCCEEDED(hr) ? file : nullptr;
}

// Looks the record up through the registry by library id, version and record GUID, so it works
// only with the type library registered. The caller releases the result; it is null on failure,
// which ReleaseIf accepts.
IRecordInfo* HeaderRecordInfo()
{
    IRecordInfo* info = nullptr;
    const HRESULT hr = GetRecordInfoFromGuids(LIBID_KIVFileLib2Lib, KIVFILELIB2_LIB_MAJOR, KIVFILELIB2_LIB_MINOR, 0,
                                              GUID_KIVFile_HeaderData, &info);
    CheckHr(hr, S_OK, "GetRecordInfoFromGuids for KIVFile_HeaderData from the registered type library");
    return SUCCEEDED(hr) ? info : nullptr;
}

void CheckCreation(CLSID* clsidOut)
{
    CLSID versioned = GUID_NULL, independent = GUID_NULL;
    CheckHr(CLSIDFromProgID(L"KIVFileLib2.KIVFile.1", &versioned), S_OK, "CLSIDFromProgID KIVFileLib2.KIVFile.1");
    CheckHr(CLSIDFromProgID(L"KIVFileLib2.KIVFile", &independent), S_OK, "CLSIDFromProgID KIVFileLib2.KIVFile");
    Check(IsEqualCLSID(versioned, CLSID_KIVFile) && IsEqualCLSID(independent, CLSID_KIVFile),
          "both ProgIDs name the class KIVFile");
    *clsidOut = versioned;

    // The loop runs over addresses because the two class ids should be equal in value: comparing
    // the values would give both rounds the same label, comparing the pointers tells them apart.
    for (const CLSID* clsid : {&versioned, &independent}) {
        const std::string label = clsid == &versioned ? "KIVFileLib2.KIVFile.1" : "KIVFileLib2.KIVFile";
        IKIVFile* file = Create(*clsid, label);
        if (file == nullptr) continue;
        IDispatch* dispatch = nullptr;
        IUnknown* unknown = nullptr;
        IUnknown* unknown2 = nullptr;
        void* none = nullptr;
        CheckHr(file->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK, label + ": IDispatch");
        CheckHr(file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK, label + ": IUnknown");
        // COM requires that asking any interface of an object for IUnknown gives the same pointer.
        // It is asked once through IKIVFile and once through IDispatch, and the two pointers are
        // compared.
        if (dispatch != nullptr) dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown2));
        Check(unknown != nullptr && unknown == unknown2, label + ": one identity");
        CheckHr(file->QueryInterface(IID_ISupportErrorInfo, &none), E_NOINTERFACE, label + ": no ISupportErrorInfo");
        ReleaseIf(unknown2);
        ReleaseIf(unknown);
        ReleaseIf(dispatch);
        file->Release();
    }

    // The first factory is still held while the second is fetched, so equal pointers mean one
    // object and not a new one at a reused address.
    IClassFactory* first = nullptr;
    IClassFactory* second = nullptr;
    CheckHr(CoGetClassObject(CLSID_KIVFile, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&first)),
            S_OK, "CoGetClassObject");
    CoGetClassObject(CLSID_KIVFile, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&second));
    Check(first != nullptr && first == second, "the class factory is made once and kept");
    if (first != nullptr) {
        Outer outer;
        IUnknown* inner = nullptr;
        void* refused = reinterpret_cast<void*>(1);
        // Under aggregation the creator may only ask for IUnknown, because it needs the inner
        // object's own, non-delegating IUnknown to control its lifetime. Any other interface has
        // to be refused.
        CheckHr(first->CreateInstance(&outer, IID_IKIVFile, &refused), CLASS_E_NOAGGREGATION,
                "aggregation asking for IKIVFile is refused");
        CheckHr(first->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK,
                "aggregation asking for IUnknown");
        if (inner != nullptr) {
            // Set only now, since the inner pointer exists once CreateInstance has returned;
            // without it the query below would end in E_NOINTERFACE.
            outer.inner = inner;
            IKIVFile* aggregated = nullptr;
            CheckHr(outer.QueryInterface(IID_IKIVFile, reinterpret_cast<void**>(&aggregated)), S_OK,
                    "the aggregated object answers IKIVFile through the outer object");
            if (aggregated != nullptr) {
                IUnknown* identity = nullptr;
                aggregated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
                // Asked for IUnknown, the inner IKIVFile must hand out the outer object's pointer
                // and not its own; otherwise the aggregate would have two identities.
                Check(identity == &outer, "the aggregated object delegates to the outer object");
                ReleaseIf(identity);
                aggregated->Release();
            }
            // Ends the inner object while outer still exists in this scope, because an aggregated
            // object keeps an uncounted pointer to its controlling unknown.
            inner->Release();
        }
        CheckHr(first->CreateInstance(nullptr, IID_IKIVFile, nullptr), E_POINTER, "CreateInstance with no out pointer");
    }
    ReleaseIf(second);
    ReleaseIf(first);
}

void CheckDispatch(IKIVFile* file)
{
    UINT count = 0;
    CheckHr(file->GetTypeInfoCount(&count), S_OK, "GetTypeInfoCount");
    Check(count == 1, "one type information");
    ITypeInfo* info = nullptr;
    CheckHr(file->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK, "GetTypeInfo(0)");
    if (info != nullptr) {
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            Check(IsEqualIID(attr->guid, IID_IKIVFile), "the type information is that of IKIVFile");
            Check((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, "IKIVFile is dual");
            // The attributes belong to the type information and must be given back to it before it
            // is released.
            info->ReleaseTypeAttr(attr);
        }
        info->Release();
    }
    ITypeInfo* other = reinterpret_cast<ITypeInfo*>(1);
    CheckHr(file->GetTypeInfo(1, LOCALE_USER_DEFAULT, &other), DISP_E_BADINDEX, "GetTypeInfo(1)");

    // The order matters: the position in this list, counted from 1, is the DISPID expected for the
    // name. A new method goes to the end, and the expected text below grows with it.
    static const wchar_t* const kMethods[] = {L"OpenFileForReading", L"CloseFile",      L"FindRecordByTime",
                                              L"FindRecord",         L"ReadDataRecord", L"GetSegmentInfo",
                                              L"GetOvertimeInfo",    L"GetFileInfo",    L"SetExactUpdateRate",
                                              L"GetLastError",       L"SetTimeFormat",  L"GetVideoFileInfo"};
    std::string ids;
    for (const wchar_t* method : kMethods) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
        // Preset to DISPID_UNKNOWN, which is -1, so a name that is not found shows in the joined
        // list, for example "1 2 -1 4", and the text comparison fails at that place.
        DISPID id = DISPID_UNKNOWN;
        file->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        ids += (ids.empty() ? "" : " ") + std::to_string(id);
    }
    CheckText(ids, "1 2 3 4 5 6 7 8 9 10 11 12", "GetIDsOfNames gives the DISPIDs 1 to 12");
    // The first name is the method and the rest are its parameters, answered by their position
    // from 0. They are asked in the reverse of their declared order, so the expected 3, 1, 0
    // cannot come from simply numbering the request.
    LPOLESTR withParams[] = {const_cast<LPOLESTR>(L"findrecordbytime"), const_cast<LPOLESTR>(L"time_in_msecs"),
                             const_cast<LPOLESTR>(L"segment_number")};
    DISPID paramIds[3] = {0, 0, 0};
    CheckHr(file->GetIDsOfNames(IID_NULL, withParams, 3, LOCALE_USER_DEFAULT, paramIds), S_OK,
            "GetIDsOfNames with parameter names, any case");
    Check(paramIds[0] == 3 && paramIds[1] == 1 && paramIds[2] == 0, "parameter DISPIDs",
          std::to_string(paramIds[0]) + " " + std::to_string(paramIds[1]) + " " + std::to_string(paramIds[2]));
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMethod")};
    DISPID unknownId = 0;
    CheckHr(file->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &unknownId), DISP_E_UNKNOWNNAME,
            "GetIDsOfNames of an unknown name");
}

// Has to run before anything else reads or causes an error text, because the first checks rely on
// the initial empty one. Each later check then depends on the one before having taken its text.
void CheckRefusals(IKIVFile* file, IKIVFile* late, const std::string& folder)
{
    // In a fresh process the text is empty, then taken.
    BSTR text = reinterpret_cast<BSTR>(1);
    CheckHr(file->GetLastError(&text), S_OK, "GetLastError before any failure");
    // The null test is needed beside the length, since SysStringLen gives 0 for a null BSTR as
    // well.
    Check(text != nullptr && SysStringLen(text) == 0, "GetLastError gives an empty text first");
    SysFreeString(text);
    CheckText(TakeError(file), "<null>", "a second GetLastError gives null");

    CheckHr(file->FindRecord(1, 1), E_FAIL, "FindRecord without an open file");
    CheckHr(late->FindRecord(1, 1), E_FAIL, "late-bound FindRecord without an open file");
    CheckHr(file->SetExactUpdateRate(60.0), E_FAIL, "SetExactUpdateRate without an open file");
    CheckHr(file->SetTimeFormat(1), S_OK, "SetTimeFormat(1)");

    struct Refusal {
        std::string name;
        // The content to write before the open. An empty string means that no file is written,
        // which is how the first case gets a file that does not exist.
        std::string bytes;
        // The text expected from TakeError, where "<null>" stands for a null BSTR.
        std::string message;
    };
    // The lengths sit on both sides of a limit. The ten characters of "EYEDAT V1." and 90 spaces
    // make 100 bytes, still too short despite the right beginning; 101 bytes get as far as the
    // format check. The lowercase case, 10 + 91 = 101, shows that the signature is compared with
    // regard to case.
    const std::vector<Refusal> refusals = {
        {"missing.mdf", "", "Cannot open the file. Make sure it exists"},
        {"short.csv", std::string(50, 'x'), "Error: file is too short"},
        {"exactly100.bin", "EYEDAT V1." + std::string(90, ' '), "Error: file is too short"},
        {"unknown.bin", std::string(101, 'x'), "Illegal file format"},
        {"lowercase.bin", "eyedat v1." + std::string(91, ' '), "Illegal file format"},
        // A Zaltor open reports in a message box (which headless Wine shows to nobody) and
        // leaves the text alone: taken by the call before, so null.
        {"broken.eyd", "EYEDAT V1.31" + std::string(300, '\0'), "<null>"},
    };
    for (const Refusal& refusal : refusals) {
        const std::string path = folder + "\\" + refusal.name;
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the object opens it.
        if (!refusal.bytes.empty()) std::ofstream(path, std::ios::binary) << refusal.bytes;
        for (IKIVFile* target : {file, late}) {
            const std::string how = target == file ? "early-bound" : "late-bound";
            BSTR name = SysAllocString(Wide(path).c_str());
            LONG segments = 0, items = 0, overtimes = 0;
            SAFEARRAY* names = nullptr;
            CheckHr(target->OpenFileForReading(name, &segments, &names, &items, &overtimes), E_FAIL,
                    how + " open of " + refusal.name + " fails");
            // Wine hands a null result text back as an empty one (see WineComparable).
            const bool emptyForNull = target == late && RunningOnWine() && refusal.message == "<null>";
            // Also clears the text for the next round. The broken.eyd case expects null only
            // because the open before it has had its message taken here.
            CheckText(TakeError(target), emptyForNull ? std::string() : refusal.message,
                      how + " open of " + refusal.name + " says why");
            SysFreeString(name);
        }
    }
    BSTR taken = nullptr;
    CheckHr(late->GetLastError(&taken), S_OK, "late-bound GetLastError after taking the text");
    // Only an empty BSTR on Wine is excused. On Windows the same result goes to the check below
    // and fails.
    if (taken != nullptr && SysStringLen(taken) == 0 && RunningOnWine()) {
        Skip("late-bound GetLastError gives null as the call's result",
             "Wine's Invoke copies the result with its VariantCopy, which makes an empty BSTR of a null one");
    } else {
        Check(taken == nullptr, "late-bound GetLastError gives null as the call's result");
    }
    SysFreeString(taken);
}

std::string Transcribe(IKIVFile* file, const std::string& path)
{
    return KivFileTranscript(file, path);
}

// Checks the object in a single-threaded apartment; returns the early-bound transcripts.
std::vector<std::string> RunApartmentChecks(const std::vector<std::string>& samples, const std::string& folder)
{
    // CheckCreation replaces this with the class id found through the versioned ProgID, so the
    // object checked below is created by what the registry says.
    CLSID clsid = CLSID_KIVFile;
    CheckCreation(&clsid);
    IKIVFile* file = Create(clsid, "STA");
    std::vector<std::string> transcripts;
    // An empty list tells the later steps that there is nothing to compare: main writes no
    // transcripts and the cross-apartment loop makes no round.
    if (file == nullptr) return transcripts;
    CheckDispatch(file);
    std::ofstream(folder + "\\type_library.txt", std::ios::binary) << KivTypeLibraryTranscript(file);
    IRecordInfo* record = HeaderRecordInfo();
    // Wraps the same object, so early and late calls act on one open file and one set of settings.
    // It is reference counted and ended by Release, not by delete.
    LateBoundKivFile* late = new LateBoundKivFile(file, record);
    CheckRefusals(file, late, folder);

    for (const std::string& sample : samples) {
        const std::string early = Transcribe(file, sample);
        transcripts.push_back(early);
        // The search text has the result code directly after the name, so the second open,
        // labelled "(new time format)", cannot satisfy it. The detail is the first two lines of
        // the transcript: the file name and the result of the open.
        Check(early.find("OpenFileForReading 0x00000000") != std::string::npos, BaseName(sample) + " opens",
              early.substr(0, early.find('\n', early.find('\n') + 1)));
        const std::string lateText = Transcribe(late, sample);
        CheckLateTranscript(lateText, early, BaseName(sample) + ": late-bound transcript equals the early-bound one");
        // Kept whenever the texts differ at all, so on Wine the file can appear although the check
        // above passed on the reduced comparison.
        if (lateText != early) {
            std::ofstream(folder + "\\" + BaseName(sample) + ".late.txt", std::ios::binary) << lateText;
        }
    }
    // Asked after all samples, so that it covers the calls made for the transcripts as well as
    // those in CheckRefusals.
    CheckHr(late->NameFailure(), S_OK, "every late-bound call found its name");
    late->Release();
    ReleaseIf(record);
    file->Release();
    return transcripts;
}

// The same transcripts from a multithreaded apartment, where the object lives in an
// apartment of its own and every call passes through the proxy/stub.
void RunCrossApartmentChecks(const std::vector<std::string>& samples, const std::vector<std::string>& expected)
{
    // The lambda captures by reference, which is valid because join below keeps this function's
    // arguments alive until the thread has ended.
    std::thread worker([&] {
        CheckHr(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK, "MTA: CoInitializeEx");
        CLSID psClsid = GUID_NULL;
        CheckHr(CoGetPSClsid(IID_IKIVFile, &psClsid), S_OK, "MTA: CoGetPSClsid(IID_IKIVFile)");
        // With a merged proxy/stub the DLL registers the interface's own IID as the class id of
        // its marshaling code, so the two GUIDs must be equal.
        Check(IsEqualCLSID(psClsid, IID_IKIVFile), "MTA: IKIVFile is marshaled by the merged proxy/stub");
        IKIVFile* file = Create(CLSID_KIVFile, "MTA");
        if (file != nullptr) {
            IUnknown* multi = nullptr;
            // IMultiQI is implemented by COM's proxy manager and not by the object, so getting it
            // shows that the pointer is a proxy and the calls below really are marshaled.
            CheckHr(file->QueryInterface(IID_IMultiQI, reinterpret_cast<void**>(&multi)), S_OK,
                    "MTA: the object is reached through a proxy");
            ReleaseIf(multi);
            IRecordInfo* record = nullptr;
            GetRecordInfoFromGuids(LIBID_KIVFileLib2Lib, KIVFILELIB2_LIB_MAJOR, KIVFILELIB2_LIB_MINOR, 0,
                                   GUID_KIVFile_HeaderData, &record);
            LateBoundKivFile* late = new LateBoundKivFile(file, record);
            // Bounded by both lists, because expected is empty when the object could not be
            // created in the single-threaded apartment.
            for (size_t i = 0; i < samples.size() && i < expected.size(); ++i) {
                const std::string early = Transcribe(file, samples[i]);
                Check(early == expected[i], "MTA: " + BaseName(samples[i]) + ": transcript through the proxy");
                const std::string lateText = Transcribe(late, samples[i]);
                // Compared with the transcript from the single-threaded apartment, not with the
                // one just made, so a marshaling error that changed both in the same way would
                // still be seen.
                CheckLateTranscript(lateText, expected[i], "MTA: " + BaseName(samples[i]) + ": late-bound through the proxy");
            }
            BSTR text = reinterpret_cast<BSTR>(1);
            CheckHr(file->GetLastError(&text), S_OK, "MTA: GetLastError through the proxy");
            SysFreeString(text);
            late->Release();
            ReleaseIf(record);
            // All interface pointers have to be released before CoUninitialize, which shuts down
            // this thread's use of COM and the proxies with it.
            file->Release();
        }
        CoUninitialize();
    });
    // The main thread waits here without dispatching messages. That works only because the object
    // does not live in this thread's apartment; calls marshaled to it would wait forever.
    worker.join();
}

// The resources of the DLL as the system's resource functions see them.
void CheckResources(const std::string& dllName)
{
    // Finds the copy COM has loaded and takes no reference. The DLL is still there after its
    // objects are gone because COM keeps it until it is asked to free unused libraries, so this
    // must run before CheckUnloadAndReload.
    HMODULE dll = GetModuleHandleW(Wide(dllName).c_str());
    if (dll == nullptr) return;
    Check(FindResourceW(dll, MAKEINTRESOURCEW(1), L"TYPELIB") != nullptr, "resource 1 of type TYPELIB");
    Check(FindResourceW(dll, MAKEINTRESOURCEW(101), L"REGISTRY") != nullptr, "resource 101 of type REGISTRY");
    Check(FindResourceW(dll, MAKEINTRESOURCEW(103), L"REGISTRY") != nullptr, "resource 103 of type REGISTRY");
    // Resource type 24 is RT_MANIFEST.
    Check(FindResourceW(dll, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)) != nullptr, "manifest 2");
    HRSRC manifest = FindResourceW(dll, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));
    if (manifest != nullptr) {
        const char* text = static_cast<const char*>(LockResource(LoadResource(dll, manifest)));
        // A resource has no terminating zero, so its length comes from SizeofResource. A resource
        // that cannot be loaded gives an empty text, and the search below then fails.
        const std::string xml(text != nullptr ? text : "", text != nullptr ? SizeofResource(dll, manifest) : 0);
        Check(xml.find("level=\"asInvoker\"") != std::string::npos, "the manifest asks for asInvoker");
    }
    wchar_t name[64] = {};
    // LoadStringW returns the number of characters copied, 0 when the string does not exist; the
    // comparison then fails against an empty text.
    const int length = LoadStringW(dll, 100, name, 64);
    CheckText(std::string(name, name + (length > 0 ? length : 0)), "KIVFileLib2", "string 100");

    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(dll, path, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoW(path, 0, size, info.data())) {
        Check(false, "version resource");
        return;
    }
    // VerQueryValueW returns pointers into the info buffer, so nothing is freed here and the
    // values are valid only while that vector lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize);
    // The high word holds the major and the low word the minor number: 0x0002000C is 2 and 12. The
    // zero in the other half stands for the last two parts.
    Check(fixed != nullptr && fixed->dwFileVersionMS == 0x0002000C && fixed->dwFileVersionLS == 0,
          "file version 2.12.0");
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT translationSize = 0;
    VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &translationSize);
    Check(translation != nullptr && translation->language == 0x0409 && translation->codePage == 1252,
          "version resource in U.S. English, code page 1252");
    for (const wchar_t* field : {L"InternalName", L"OriginalFilename"}) {
        wchar_t* value = nullptr;
        UINT valueSize = 0;
        // The block name is the language and the code page in hexadecimal: 0409 is U.S. English
        // and 04e4 is 1252, the same pair as checked above.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + field;
        VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &valueSize);
        const std::wstring text = value != nullptr ? std::wstring(value) : std::wstring(L"<none>");
        CheckText(std::string(text.begin(), text.end()), "KIVFileLib2.dll",
                  "version " + std::string(field, field + wcslen(field)));
    }
}

// A file name outside ASCII reaches the reader through the ANSI code page.
void CheckNonAsciiName(const std::vector<std::string>& samples, const std::string& folder)
{
    std::string csv;
    for (const std::string& sample : samples) {
        // The last .csv sample wins. The ending is compared with regard to case, and without such
        // a sample the whole check is left out without being counted.
        if (sample.size() > 4 && sample.compare(sample.size() - 4, 4, ".csv") == 0) csv = sample;
    }
    if (csv.empty()) return;
    const std::wstring copy = Wide(folder) + L"\\Aufnahme_M\u00FCller_\u00E9t\u00E9.csv";
    // FALSE lets the copy replace one left by an earlier run in the same output folder.
    if (!CopyFileW(Wide(csv).c_str(), copy.c_str(), FALSE)) {
        Check(false, "copy a sample to a name outside ASCII");
        return;
    }
    IKIVFile* file = Create(CLSID_KIVFile, "non-ASCII name");
    if (file == nullptr) return;
    BSTR name = SysAllocString(copy.c_str());
    LONG segments = 0, items = 0, overtimes = 0;
    SAFEARRAY* names = nullptr;
    CheckHr(file->OpenFileForReading(name, &segments, &names, &items, &overtimes), S_OK,
            "open of a file named \"Aufnahme_M\u00FCller_\u00E9t\u00E9.csv\"");
    if (names != nullptr) SafeArrayDestroy(names);
    KIVFile_HeaderData header = {};
    if (SUCCEEDED(file->GetFileInfo(&header))) {
        const std::wstring got = header.eyedat_file_name != nullptr ? std::wstring(header.eyedat_file_name) : L"";
        const std::wstring expected = L"Aufnahme_M\u00FCller_\u00E9t\u00E9.csv";
        // Only the end is compared, because the name in the record carries the folder as well. The
        // size test comes first: without it the unsigned subtraction would wrap for a shorter
        // name.
        Check(got.size() >= expected.size() && got.compare(got.size() - expected.size(), expected.size(), expected) == 0,
              "the header record names the file with its own characters");
        // The strings in the record belong to the caller, so each is freed here; SysFreeString
        // accepts null.
        for (BSTR text : {header.eyedat_file_name, header.system_type, header.monocular_or_binocular, header.eyd_or_ehd,
                          header.distance_units, header.angle_units, header.user_description, header.creation_time}) {
            SysFreeString(text);
        }
    }
    SysFreeString(name);
    file->Release();
}

// Needs every object, proxy/stub factory and lock from the earlier checks to be gone, since the
// first question already expects that the DLL can be unloaded. A reference leaked anywhere before
// shows up here.
void CheckUnloading(const std::string& dllName)
{
    HMODULE dll = GetModuleHandleW(Wide(dllName).c_str());
    Check(dll != nullptr, "the DLL is loaded by COM");
    if (dll == nullptr) return;
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    Check(canUnload != nullptr, "DllCanUnloadNow is exported by name");
    if (canUnload == nullptr) return;
    CheckHr(canUnload(), S_OK, "DllCanUnloadNow with no object alive");

    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    Check(getClassObject != nullptr, "DllGetClassObject is exported by name");
    if (getClassObject != nullptr) {
        // The proxy/stub's class id is the IID of IKIVFile.
        IUnknown* psFactory = nullptr;
        // Calls the export directly instead of going through COM, so the answers are the DLL's own
        // and no reference held by COM gets in between.
        CheckHr(getClassObject(IID_IKIVFile, IID_IPSFactoryBuffer, reinterpret_cast<void**>(&psFactory)), S_OK,
                "DllGetClassObject answers the proxy/stub class id with its factory");
        if (psFactory != nullptr) {
            CheckHr(canUnload(), S_FALSE, "DllCanUnloadNow while the proxy/stub factory is held");
            psFactory->Release();
        }
        void* none = reinterpret_cast<void*>(1);
        CheckHr(getClassObject(IID_IUnknown, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE,
                "DllGetClassObject for a class of no one");
        CheckHr(getClassObject(CLSID_KIVFile, IID_IClassFactory, nullptr), E_POINTER,
                "DllGetClassObject with no out pointer");
        CheckHr(canUnload(), S_OK, "DllCanUnloadNow once the proxy/stub factory is released");
    }
    // Holding the class factory does not keep the DLL loaded: the checks below expect S_OK while
    // this pointer is still held. Only a living object or LockServer makes the answer S_FALSE.
    IClassFactory* factory = nullptr;
    CoGetClassObject(CLSID_KIVFile, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory == nullptr) return;
    IKIVFile* file = nullptr;
    factory->CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&file));
    CheckHr(canUnload(), S_FALSE, "DllCanUnloadNow while an object is alive");
    ReleaseIf(file);
    CheckHr(canUnload(), S_OK, "DllCanUnloadNow once the object is released");
    // Each LockServer(TRUE) needs its FALSE; a lock left behind would keep the DLL loaded through
    // CheckUnloadAndReload.
    factory->LockServer(TRUE);
    CheckHr(canUnload(), S_FALSE, "DllCanUnloadNow while LockServer holds the module");
    factory->LockServer(FALSE);
    CheckHr(canUnload(), S_OK, "DllCanUnloadNow once the lock is undone");
    factory->Release();
}

// Once nothing holds the DLL, COM may unload it; a new object then loads it afresh.
void CheckUnloadAndReload(const std::string& dllName)
{
    // A delay of 0 asks COM to free unused libraries now instead of after its usual waiting time.
    CoFreeUnusedLibrariesEx(0, 0);
    // Both outcomes are accepted and only noted, because COM decides. The handle is not kept, as
    // it would be stale after an unload.
    const bool unloaded = GetModuleHandleW(Wide(dllName).c_str()) == nullptr;
    std::printf("note - the DLL is %s after CoFreeUnusedLibrariesEx\n", unloaded ? "unloaded" : "still loaded");
    IKIVFile* file = Create(CLSID_KIVFile, "after CoFreeUnusedLibrariesEx");
    if (file == nullptr) return;
    // Only a freshly loaded DLL has the initial text. If it stayed loaded, the text depends on the
    // earlier checks and says nothing here.
    if (unloaded) {
        BSTR text = nullptr;
        file->GetLastError(&text);
        Check(text != nullptr && SysStringLen(text) == 0, "a reloaded DLL starts with an empty last-error text");
        SysFreeString(text);
    }
    file->Release();
}

}  // namespace

// Returns 0 when all checks passed, 1 when any failed and 2 for wrong usage, in which case COM is
// never started.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: com_client OUTPUT_FOLDER SAMPLE_FILE...\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::string> samples(argv + 2, argv + argc);

    CheckHr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK, "STA: CoInitializeEx");
    const std::vector<std::string> transcripts = RunApartmentChecks(samples, folder);
    // Transcripts are added one per sample in the same order, so an index fits both lists; when
    // the object could not be created the list is empty and nothing is written.
    for (size_t i = 0; i < transcripts.size(); ++i) {
        std::ofstream(folder + "\\" + BaseName(samples[i]) + ".txt", std::ios::binary) << transcripts[i];
    }
    CheckNonAsciiName(samples, folder);
    RunCrossApartmentChecks(samples, transcripts);
    CheckResources("KIVFileLib2.DLL");
    // The order of the last steps is fixed: the resource and export checks need the loaded DLL,
    // and the next step may unload it. All of them need COM, so CoUninitialize comes last.
    CheckUnloading("KIVFileLib2.DLL");
    CheckUnloadAndReload("KIVFileLib2.DLL");
    CoUninitialize();

    if (g_skipped != 0) std::printf("%d skipped (known Wine differences)\n", g_skipped);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
