// One data file opened through IKIVFile, and the library's reasons for failures.
#pragma once
#include <KIVFileLib2.h>

#include <string>
#include <vector>

namespace kivfile {

// "0x80004005".
std::string HresultText(HRESULT hr);

// The library's last-error text, taken (and so cleared); "" when it holds none.
std::string TakeLastError(IKIVFile* file);

// A failed call described for the user: the reason the library gave, or the HRESULT when
// it gave none.
std::string FailureReason(IKIVFile* file, HRESULT hr);

struct OpenedFile {
    LONG segmentCount = 0;
    LONG itemCount = 0;
    LONG overtimeCount = 0;
    std::vector<std::string> items;
};

// OpenFileForReading through the client layer; on failure false with reason set (the library's,
// or one that names the step).
bool OpenDataFile(IKIVFile* file, const std::string& path, OpenedFile& opened, std::string& reason);

}  // namespace kivfile
