#include "column_keys.h"

#include <unordered_map>
#include <unordered_set>

namespace kivclient {
namespace {

template <typename String>
String Numbered(const String& name, size_t number)
{
    const std::string digits = "." + std::to_string(number);
    return name + String(digits.begin(), digits.end());
}

template <typename String>
std::vector<String> Keys(const std::vector<String>& names)
{
    std::unordered_set<String> used;
    std::unordered_map<String, size_t> numbers;  // the last number given to each name
    std::vector<String> keys;
    keys.reserve(names.size());
    for (const String& name : names) {
        size_t& number = numbers[name];
        String key = name;
        // Each turn tries a new number and at most names.size() keys are taken, so this ends.
        while (used.count(key) != 0) key = Numbered(name, ++number);
        used.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace

std::vector<std::string> ColumnKeys(const std::vector<std::string>& names) { return Keys(names); }
std::vector<std::u16string> ColumnKeys(const std::vector<std::u16string>& names) { return Keys(names); }

}  // namespace kivclient
