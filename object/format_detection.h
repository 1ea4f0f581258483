// Which reader a file goes to. The tests run in a fixed order, top to bottom: the name's
// extension first, then the first bytes of the file.
#pragma once
#include <cstddef>
#include <cstdint>

enum class FileFormat { Unknown, Vistrel, Mirvex, Zaltor };

// How many bytes of the file the content tests look at.
constexpr size_t kDetectionPeekSize = 29;

// name: the narrow file name; head: the first bytes of the file (headSize of them).
FileFormat DetectFileFormat(const char* name, const uint8_t* head, size_t headSize);
