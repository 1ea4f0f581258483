/*
 * Turns option texts into checked values. The parsers return true when the text is acceptable;
 * otherwise they return false and leave a sentence built by Got in error. The two number parsers
 * write value only on success. OpenOptionsOf is built from WordOption and PositiveNumberOption, so
 * its messages have the same form.
 */
#include "option_values.h"

#include <charconv>
#include <cmath>

namespace kivfile {
namespace {

std::string Got(const std::string& option, const std::string& takes, const std::string& text)
{
    return option + " takes " + takes + ", got '" + text + "'";
}

}  // namespace

bool WholeNumberOption(const std::string& option, const std::string& text, const char* what, LONG low, LONG high,
                       LONG& value, std::string& error)
{
    long long number = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character it cannot use, so comparing ptr with end rejects
    // "12x". The range is checked while the number is still a long long: 2147483648 fails against
    // a high of 2147483647 instead of wrapping to a negative LONG.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || number < low || number > high) {
        error = Got(option, std::string(what) + ", a whole number from " + std::to_string(low) + " to " + std::to_string(high),
                    text);
        return false;
    }
    value = static_cast<LONG>(number);
    return true;
}

bool PositiveNumberOption(const std::string& option, const std::string& text, const char* what, double& value,
                          std::string& error)
{
    double number = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, number);
    // from_chars also accepts "inf" and "nan", which the isfinite test turns away; "1e999" fails
    // earlier through its error code.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(number) || number <= 0) {
        error = Got(option, std::string(what) + ", a number above 0", text);
        return false;
    }
    value = number;
    return true;
}

bool WordOption(const std::string& option, const std::string& text, std::initializer_list<const char*> words,
                std::string& error)
{
    std::vector<std::string> list;
    for (const char* word : words) {
        // The match is exact, case included. The list is complete only when no word matched, which
        // is when the message needs it.
        if (text == word) return true;
        list.emplace_back(word);
    }
    error = Got(option, WordList(list), text);
    return false;
}

bool OpenOptionsOf(const std::string& timeFormat, const std::optional<std::string>& rate,
                   kivclient::OpenOptions& open, std::string& error)
{
    if (!WordOption("--time-format", timeFormat, {"old", "new"}, error)) return false;
    // The word has passed the check, so whatever is not "new" is "old". Without a rate, open.rate
    // keeps the value it came with.
    open.newTimeFormat = timeFormat == "new";
    if (rate) {
        double value = 0;
        if (!PositiveNumberOption("--rate", *rate, "a record rate in hertz", value, error)) return false;
        open.rate = value;
    }
    return true;
}

bool NameListOption(const std::string& option, const std::string& text, std::vector<std::string>& names,
                    std::string& error)
{
    names.clear();
    size_t start = 0;
    // For "a,b" the first pass takes "a" and moves start to 2; the second finds no comma, takes
    // "b" and returns. For "a," start equals the size, substr gives an empty name and the list is
    // refused, with "a" still in names.
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.empty()) {
            error = Got(option, "item names separated by commas, none of them empty", text);
            return false;
        }
        names.push_back(name);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::string WordList(const std::vector<std::string>& words, const char* last)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last word gets the closing separator instead of a comma: three words give "a, b or
        // c", two give "a or b".
        if (i > 0) text += i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace kivfile
