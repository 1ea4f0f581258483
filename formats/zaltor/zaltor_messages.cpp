/*
 * Defines the failure texts of the open and shows them in message boxes that have no owner window.
 */
#include "zaltor_messages.h"

// The extern declarations in the header give these constants external linkage; without that
// include they would be local to this file.
const OLECHAR kWrongFileFormatMessage[] = OLESTR("Error: wrong file format");
const OLECHAR kNoSegmentsMessage[] = OLESTR("Number of eyedat segments is NULL");
const OLECHAR kNotEnoughMemoryMessage[] = OLESTR("Not enough memory!");
const OLECHAR kSegmentOffsetMessage[] = OLESTR("Error: eyedat segment data offset out of range");
const OLECHAR kTooManyRecordsMessage[] = OLESTR("Error: too many records in an eyedat segment");
const OLECHAR kFileTooLargeMessage[] = OLESTR("Error: eyedat file is too large (2 GB or more)");

namespace {

const OLECHAR kLibraryCaption[] = OLESTR("KIVFileLib2");
const OLECHAR kErrorCaption[] = OLESTR("ERROR");

}  // namespace

void ShowWrongFileFormat()
{
    MessageBoxW(nullptr, kWrongFileFormatMessage, kLibraryCaption, MB_OK);
}

void ShowOpenError(const OLECHAR* text)
{
    MessageBoxW(nullptr, text, kErrorCaption, MB_OK | MB_ICONERROR);
}
