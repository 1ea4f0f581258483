// The values of kivfile's options, taken from their texts. Each failure is a sentence that
// names the option, says what it takes in words and quotes what it got:
//   --from takes a time in milliseconds, a whole number from -2147483648 to 2147483647, got 'abc'
#pragma once
#include <KIVFileLib2.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "recording.h"

namespace kivfile {

// A whole number in decimal digits (a leading '-' for a negative one), from low to high.
bool WholeNumberOption(const std::string& option, const std::string& text, const char* what, LONG low, LONG high,
                       LONG& value, std::string& error);
// A finite number above 0 ("30", "59.94", "6e1").
bool PositiveNumberOption(const std::string& option, const std::string& text, const char* what, double& value,
                          std::string& error);
// One of the words given.
bool WordOption(const std::string& option, const std::string& text, std::initializer_list<const char*> words,
                std::string& error);
// Names separated by commas, none of them empty.
bool NameListOption(const std::string& option, const std::string& text, std::vector<std::string>& names,
                    std::string& error);

// How a command opens its file: --time-format (old or new) and --rate (a record rate in hertz).
bool OpenOptionsOf(const std::string& timeFormat, const std::optional<std::string>& rate,
                   kivclient::OpenOptions& open, std::string& error);

// "a, b or c".
std::string WordList(const std::vector<std::string>& words, const char* last = " or ");

}  // namespace kivfile
