#include "header_key_search.h"

namespace {

// Lines without the key that one search passes over before it gives up.
constexpr int kMaxLinesPassedOver = 100;

}  // namespace

bool FindHeaderKey(HeaderLineReader& lines, std::string_view key, std::string& value)
{
    std::string line;
    int passedOver = 0;
    while (!lines.AtEnd()) {
        lines.ReadLine(line);
        if (line.find(key) != std::string::npos) {
            const size_t valueStart = key.size() + 1;
            if (line.size() > valueStart) {
                value.assign(line, valueStart, std::string::npos);
            } else {
                value.clear();
            }
            return true;
        }
        if (++passedOver > kMaxLinesPassedOver) return false;
    }
    return false;
}
