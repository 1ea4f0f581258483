// Narrow texts of the library become BSTRs through the calling thread's ANSI code page.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

// A null text gives a null BSTR. E_OUTOFMEMORY if the conversion or the allocation fails.
HRESULT NarrowToBstr(const char* text, BSTR* out);
// The first length bytes of text (which may hold zeros).
HRESULT NarrowRangeToBstr(const char* text, size_t length, BSTR* out);
// Writes the length bytes of text to out as they are when each is ASCII, which every ANSI code
// page reads alike; false when one is not (out then holds a part of them).
bool WidenAscii(const char* text, size_t length, OLECHAR* out);
// A BSTR as a narrow text in the ANSI code page (characters it lacks become '?'); null gives "".
std::string BstrToNarrow(BSTR text);
