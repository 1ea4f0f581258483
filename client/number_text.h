// The text of a number as every writer of this system gives it: the shortest decimal form that
// reads back to the same float or double ("0.1", "1e-07", "nan", "-inf"), integers in decimal.
// Written straight into the caller's room, so that a writer of many numbers makes no text of
// its own per number.
#pragma once
#include <cstddef>
#include <string>

namespace kivclient {

// Room enough for any number these write, sign and exponent included.
constexpr size_t kNumberTextRoom = 32;

// Each writes at out, which has kNumberTextRoom bytes of room, and gives the end.
char* WriteShortest(char* out, float value);
char* WriteShortest(char* out, double value);
char* WriteInteger(char* out, long long value);
char* WriteInteger(char* out, unsigned long long value);

std::string ShortestText(float value);
std::string ShortestText(double value);

}  // namespace kivclient
