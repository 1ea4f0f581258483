// UTF-8 on the command line and in the output, UTF-16 in the BSTRs of the interface; the
// conversions are those of the text converter (utf_conversion.h).
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "owned_bstr.h"
#include "utf_conversion.h"

namespace kivfile {

// UTF-8 of a BSTR, whose length is its own; a null BSTR is an empty text.
std::string Utf8FromBstr(BSTR text);

}  // namespace kivfile
