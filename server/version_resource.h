// The bytes of the version resource: file and product version 2.12.0, U.S. English with
// code page 1252.
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> BuildVersionResource();
