// Drives the file object the way a client does on one fuzz input: the input's last bytes
// choose a short sequence of calls, the rest is the file that is opened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Writes the file to path, opens it by that name (".csv" sends it to the scene reader), runs
// the call script (up to the input's last 8 bytes) and removes the file again.
void RunKIVFileInput(const uint8_t* data, size_t size, const std::string& path);
