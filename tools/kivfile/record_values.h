// The values of one record as the tool writes them: each VARIANT of the record array turned
// into a text for CSV and TSV, or into a JSON value.
#pragma once
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kivfile {

// Shortest decimal form that reads back to the same float or double ("0.1", "1e-07", "nan").
std::string ShortestText(float value);
std::string ShortestText(double value);

// How booleans are written: "true"/"false" (in JSON true/false), or 1 and 0 for readers that
// take numbers only.
enum class BooleanStyle { Words, Numbers };

// The text of one value: integers in decimal, floats in their shortest round-trip form,
// booleans as "true"/"false" or 1/0, texts as UTF-8, an empty VARIANT as an empty text.
std::string ValueText(const VARIANT& value, BooleanStyle booleans = BooleanStyle::Words);
// The same value in JSON: a number, a boolean (or 1/0), a string or null. A float is given as
// the double that its shortest text stands for, so a JSON reader gets the text back.
nlohmann::ordered_json ValueJson(const VARIANT& value, BooleanStyle booleans = BooleanStyle::Words);

// Clears and empties values.
void ClearValues(std::vector<VARIANT>& values);

}  // namespace kivfile
