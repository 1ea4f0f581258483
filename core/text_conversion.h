// Narrow texts of the library become BSTRs through the calling thread's ANSI code page.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

// A null text gives a null BSTR. E_OUTOFMEMORY if the conversion or the allocation fails.
HRESULT NarrowToBstr(const char* text, BSTR* out);
// The first length bytes of text (which may hold zeros).
HRESULT NarrowRangeToBstr(const char* text, size_t length, BSTR* out);
// A BSTR as a narrow text in the ANSI code page (characters it lacks become '?'); null gives "".
std::string BstrToNarrow(BSTR text);
