// The forward search for one key of the text header.
#pragma once
#include <string>
#include <string_view>

#include "header_lines.h"

// Reads lines until one contains key anywhere, byte for byte. The value is the rest of that
// line from position (length of key) + 1, counted from the line's start: the first character
// after the key's own length is always skipped, whatever it is, and where in the line the key
// stands does not matter. The matched line is consumed. The search gives up after 101 lines
// without the key, or at the end of the file; it never goes back.
bool FindHeaderKey(HeaderLineReader& lines, std::string_view key, std::string& value);
