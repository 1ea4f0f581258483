// The module-wide last-error text: every reported failure replaces it, the Mirvex and Vistrel
// opens empty it, and GetLastError hands it out and clears it. All three run under one lock,
// since objects in every apartment share the text.
#pragma once
#include <windows.h>

#include <string_view>

// Replaces the text with a copy of message. E_OUTOFMEMORY (text unchanged) if the copy fails.
HRESULT SetLastErrorText(const OLECHAR* message);
// Replaces the text with a narrow message widened through the ANSI code page.
HRESULT SetLastErrorTextNarrow(std::string_view message);
// Replaces the text with an empty text.
void EmptyLastErrorText();
// errorDesc receives a copy (null if the text is null or the copy fails); the text is freed
// and left null. Always S_OK (E_POINTER for a null errorDesc).
HRESULT TakeLastErrorText(BSTR* errorDesc);

// The usual way to report a failure: sets the text and returns E_FAIL, or E_OUTOFMEMORY when
// the text cannot be stored.
HRESULT ReportFailure(const OLECHAR* message);
HRESULT ReportFailureNarrow(std::string_view message);
