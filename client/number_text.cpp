#include "number_text.h"

#include <charconv>

namespace kivclient {

char* WriteShortest(char* out, float value) { return std::to_chars(out, out + kNumberTextRoom, value).ptr; }
char* WriteShortest(char* out, double value) { return std::to_chars(out, out + kNumberTextRoom, value).ptr; }
char* WriteInteger(char* out, long long value) { return std::to_chars(out, out + kNumberTextRoom, value).ptr; }
char* WriteInteger(char* out, unsigned long long value)
{
    return std::to_chars(out, out + kNumberTextRoom, value).ptr;
}

std::string ShortestText(float value)
{
    char text[kNumberTextRoom];
    return std::string(text, WriteShortest(text, value));
}

std::string ShortestText(double value)
{
    char text[kNumberTextRoom];
    return std::string(text, WriteShortest(text, value));
}

}  // namespace kivclient
