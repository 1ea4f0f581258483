/*
 * Splits one fuzz input into a file and a short call script, opens the file through a new IKIVFile
 * object and plays the script on it, one call per byte. RunKIVFileInput controls the whole run;
 * RunScript decodes the bytes, and the read position a step leaves behind is where the next one
 * starts. Most results are ignored, but strings and arrays handed out by the object belong to the
 * driver, which frees them.
 */
#include "kivfile_fuzz_driver.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "fuzz_shared.h"
#include "kiv_file.h"

namespace {

constexpr size_t kScriptBytes = 8;
// A Zaltor read past a segment's end keeps succeeding, so reads are bounded.
constexpr int kMaxReadsPerStep = 48;

BSTR WidePath(const std::string& path)
{
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(path.size()));
    if (text == nullptr) return nullptr;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen
    // to 0xFFE9.
    for (size_t i = 0; i < path.size(); ++i) text[i] = static_cast<OLECHAR>(static_cast<unsigned char>(path[i]));
    return text;
}

void FreeHeader(KIVFile_HeaderData& h)
{
    // SysFreeString accepts null, so fields left at zero need no check. The pointers stay in h,
    // which must not be used afterwards.
    for (BSTR text : {h.eyedat_file_name, h.system_type, h.monocular_or_binocular, h.eyd_or_ehd, h.distance_units,
                      h.angle_units, h.user_description, h.creation_time}) {
        SysFreeString(text);
    }
}

void ReadSome(IKIVFile* file, int count)
{
    for (int i = 0; i < count; ++i) {
        SAFEARRAY* record = nullptr;
        LONG items = 0;
        if (FAILED(file->ReadDataRecord(&record, &items))) break;
        SafeArrayDestroy(record);
    }
}

void RunScript(IKIVFile* file, const uint8_t* script, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t op = script[i];
        // The high four bits give -2 to 13, so zero and negative arguments are tried too.
        const LONG small = static_cast<LONG>(op >> 4) - 2;
        switch (op & 0x0F) {
        // The mask keeps the segment within 1 to 4, also for negative values: 0x40 gives segment
        // 3, field 15, and 0x00 gives segment 3, field -13.
        case 0: file->FindRecord(1 + (small & 3), small * 7 + 1); break;
        case 1: {
            LONG field = 0;
            file->FindRecordByTime(1 + (small & 3), small * 1000, &field);
            break;
        }
        case 2: ReadSome(file, 1 + (op >> 4)); break;
        case 3: ReadSome(file, kMaxReadsPerStep); break;
        case 4: {
            LONG n = 0, a = 0, b = 0;
            double start = 0, stop = 0;
            file->GetSegmentInfo(small, &n, &start, &stop, &a, &b);
            break;
        }
        case 5: {
            LONG a = 0, b = 0, c = 0, d = 0;
            file->GetOvertimeInfo(small, &a, &b, &c, &d);
            break;
        }
        case 6: {
            KIVFile_HeaderData header = {};
            if (SUCCEEDED(file->GetFileInfo(&header))) FreeHeader(header);
            break;
        }
        case 7: file->SetTimeFormat((op & 0x10) ? VARIANT_TRUE : VARIANT_FALSE); break;
        case 8: file->SetExactUpdateRate((op >> 4) == 0 ? 0.0 : (op >> 4) * 14.985); break;
        case 9: {
            VARIANT_BOOL isCsv = VARIANT_FALSE;
            BSTR video = nullptr;
            LONG start = 0;
            if (SUCCEEDED(file->GetVideoFileInfo(&isCsv, &video, &start))) SysFreeString(video);
            break;
        }
        case 10: {
            BSTR text = nullptr;
            file->GetLastError(&text);
            SysFreeString(text);
            break;
        }
        default: ReadSome(file, 2); break;
        }
    }
}

}  // namespace

void RunKIVFileInput(const uint8_t* data, size_t size, const std::string& path)
{
    // The script is split off only above 32 bytes: 40 bytes make a 32-byte file and 8 calls, while
    // 32 bytes are all file.
    const size_t scriptLength = size > kScriptBytes * 4 ? kScriptBytes : 0;
    const size_t fileLength = size - scriptLength;
    if (!WriteScratchFile(path, data, fileLength)) {
        ::unlink(path.c_str());
        return;
    }

    IKIVFile* file = nullptr;
    if (SUCCEEDED(CKIVFile::CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&file)))) {
        // Nothing of the last input carries over: the module's last-error text and time format.
        BSTR text = nullptr;
        file->GetLastError(&text);
        SysFreeString(text);
        const uint8_t* script = data + fileLength;
        // The length test must come first, because without a script this pointer is the end of the
        // input. The same first byte is also run later as a call.
        file->SetTimeFormat(scriptLength > 0 && (script[0] & 0x80) ? VARIANT_TRUE : VARIANT_FALSE);
        BSTR name = WidePath(path);
        LONG segments = 0, items = 0, overtimes = 0;
        SAFEARRAY* names = nullptr;
        if (SUCCEEDED(file->OpenFileForReading(name, &segments, &names, &items, &overtimes))) {
            SafeArrayDestroy(names);
            ReadSome(file, 4);
            RunScript(file, script, scriptLength);
        }
        // The pointer was freed above; clearing it prevents a second free if the call writes
        // nothing.
        text = nullptr;
        file->GetLastError(&text);
        SysFreeString(text);
        SysFreeString(name);
        // This goes through the object, so it has to precede Release.
        file->SetTimeFormat(VARIANT_FALSE);
        file->Release();
    }
    ::unlink(path.c_str());
}
