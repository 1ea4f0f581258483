// A transcript of what IKIVFile gives for one data file: the open, the item names, the
// header record, the segments, the overtime entries, runs of records, both time formats and
// a few refused calls, one line each. The same source is built for Linux (over the platform
// layer) and for Windows (over the system's COM), so the two transcripts of one file can be
// compared line for line. Only the file's own name appears, never its folder.
#pragma once
#include <KIVFileLib2.h>

#include <string>

// UTF-8 of a wide text of the given length; "<null>" for a null text.
std::string KivUtf8(const OLECHAR* text, UINT length);
std::string KivUtf8(BSTR text);

// A record value as "I4 5", "R8 0.25" (shortest form that reads back the same), "BSTR 'x'",
// "BOOL true", ...
std::string KivDescribeVariant(const VARIANT& value);

// The transcript of `path` (ASCII), read through `file`, which is left with no file open.
std::string KivFileTranscript(IKIVFile* file, const std::string& path);
