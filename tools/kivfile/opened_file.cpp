/*
 * Opens a data file just long enough to copy its counts and item names into an OpenedFile, and
 * words failures for the user. A client layer failure becomes false with its reason in UTF-8; for
 * direct calls, FailureReason takes the library's text and falls back on HresultText.
 */
#include "opened_file.h"

#include <cstdio>

#include "record_values.h"
#include "recording.h"
#include "utf_text.h"

namespace kivfile {

std::string HresultText(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

std::string TakeLastError(IKIVFile* file)
{
    OwnedBstr text;
    if (FAILED(file->GetLastError(text.out()))) return std::string();
    return Utf8FromBstr(text.get());
}

std::string FailureReason(IKIVFile* file, HRESULT hr)
{
    std::string reason = TakeLastError(file);
    // Running out of memory is named even when the library gave a text, which then comes first.
    if (hr == E_OUTOFMEMORY) return reason.empty() ? "out of memory" : reason + " (out of memory)";
    if (reason.empty()) reason = "the library gave no reason (" + HresultText(hr) + ")";
    return reason;
}

bool OpenDataFile(IKIVFile* file, const std::string& path, OpenedFile& opened, std::string& reason)
{
    try {
        // The recording ends with this block, so everything the caller needs is copied out of it.
        // Exceptions other than Failure pass through.
        const kivclient::Recording recording(file, kivutf::FileNameToUtf16(path), kivclient::OpenOptions());
        opened.segmentCount = recording.SegmentCount();
        opened.overtimeCount = recording.OvertimeCount();
        opened.itemCount = static_cast<LONG>(recording.Items().size());
        opened.items.clear();
        for (const std::u16string& name : recording.Items()) opened.items.push_back(kivutf::ToUtf8(name));
    } catch (const kivclient::Failure& failure) {
        reason = kivutf::ToUtf8(failure.Context().reason);
        return false;
    }
    return true;
}

}  // namespace kivfile
