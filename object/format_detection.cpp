#include "format_detection.h"

#include <cstring>

namespace {

// The last four characters of the name (the whole name when shorter), in lower case.
bool NameEndsInCsv(const char* name)
{
    const size_t length = std::strlen(name);
    if (length < 4) return false;
    const char* tail = name + length - 4;
    static const char kCsv[] = ".csv";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kCsv[i]) return false;
    }
    return true;
}

// Byte for byte, case counting, anchored at the first byte: no byte-order mark or blank is skipped.
bool HeadStartsWith(const uint8_t* head, size_t headSize, const char* text)
{
    const size_t length = std::strlen(text);
    return headSize >= length && std::memcmp(head, text, length) == 0;
}

struct DetectionRule {
    FileFormat format;
    bool (*matches)(const char* name, const uint8_t* head, size_t headSize);
};

// A ".csv" name wins over the contents, even one that begins with another format's header.
// "EYEDAT V1." also matches every later 1.x version.
const DetectionRule kDetectionRules[] = {
    {FileFormat::Vistrel, [](const char* name, const uint8_t*, size_t) { return NameEndsInCsv(name); }},
    {FileFormat::Mirvex,
     [](const char*, const uint8_t* head, size_t size) { return HeadStartsWith(head, size, "[File_Description]"); }},
    {FileFormat::Zaltor,
     [](const char*, const uint8_t* head, size_t size) { return HeadStartsWith(head, size, "EYEDAT V1."); }},
};

}  // namespace

FileFormat DetectFileFormat(const char* name, const uint8_t* head, size_t headSize)
{
    for (const DetectionRule& rule : kDetectionRules) {
        if (rule.matches(name, head, headSize)) return rule.format;
    }
    return FileFormat::Unknown;
}
