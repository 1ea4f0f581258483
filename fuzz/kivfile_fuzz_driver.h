// Drives the file object the way a client does on one fuzz input: the input's last bytes
// choose a short sequence of calls, the rest is the file that is opened.
#pragma once
#include <cstddef>
#include <cstdint>

// extension: the name the file is given (".csv" sends it to the scene reader). With
// scriptFromTail, up to the last 8 bytes form the call script.
void RunKIVFileInput(const uint8_t* data, size_t size, const char* extension);
