// The modal message boxes by which the open of a Zaltor-format file reports its failures.
// They go through the platform's MessageBoxW (standard error where there is no desktop);
// none of them touches the last-error text.
#pragma once
#include <windows.h>

extern const OLECHAR kWrongFileFormatMessage[];
extern const OLECHAR kNoSegmentsMessage[];
extern const OLECHAR kNotEnoughMemoryMessage[];
extern const OLECHAR kSegmentOffsetMessage[];
extern const OLECHAR kTooManyRecordsMessage[];
extern const OLECHAR kFileTooLargeMessage[];

// "Error: wrong file format", with an OK button and the library's caption.
void ShowWrongFileFormat();
// text with the caption "ERROR", an OK button and the error icon.
void ShowOpenError(const OLECHAR* text);
