// The time text of a record: hours, minutes and seconds as "%2d:%02d:%06.3f".
#pragma once
#include <windows.h>

struct SplitTimeParts {
    int hours;
    int minutes;
    double seconds;
};

// Seconds are held at 59.999 so the text never shows 60.000. A time that is not finite
// splits into zeros; hours are held to what an int32 count of seconds can give.
SplitTimeParts SplitTime(double x);

// Writes the time text (at most 19 characters and a terminator) into buffer, always with
// a point as the decimal separator. Returns the number of characters written.
int FormatTimeText(double seconds, OLECHAR (&buffer)[20]);

// The time text as a new BSTR; E_OUTOFMEMORY if it cannot be allocated.
HRESULT MakeTimeText(double seconds, BSTR* out);
