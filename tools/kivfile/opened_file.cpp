#include "opened_file.h"

#include <cstdio>

#include "record_values.h"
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
    return text.utf8();
}

std::string FailureReason(IKIVFile* file, HRESULT hr)
{
    std::string reason = TakeLastError(file);
    if (hr == E_OUTOFMEMORY) return reason.empty() ? "out of memory" : reason + " (out of memory)";
    if (reason.empty()) reason = "the library gave no reason (" + HresultText(hr) + ")";
    return reason;
}

bool OpenDataFile(IKIVFile* file, const std::string& path, OpenedFile& opened, std::string& reason)
{
    OwnedBstr name(path);
    if (name.isNull()) {
        reason = "out of memory";
        return false;
    }
    // Empty the text first, so that a reason left by an earlier call is not taken for this one's.
    TakeLastError(file);
    SAFEARRAY* names = nullptr;
    const HRESULT hr =
        file->OpenFileForReading(name.get(), &opened.segmentCount, &names, &opened.itemCount, &opened.overtimeCount);
    if (FAILED(hr)) {
        reason = FailureReason(file, hr);
        return false;
    }
    const bool shaped = CopyItemNames(names, opened.items);
    SafeArrayDestroy(names);
    if (!shaped || opened.items.size() != static_cast<size_t>(opened.itemCount)) {
        reason = "the library returned an item-name array that does not match its item count";
        return false;
    }
    return true;
}

}  // namespace kivfile
