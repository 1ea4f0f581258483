// The bundled sample files, built by the fixture writers: one realistic recording of each
// kind a researcher meets. generate_samples writes them into examples/, and a test checks
// that the bundled copies are exactly what is built here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SampleFile {
    std::string name;  // file name inside examples/
    std::string description;
    std::vector<uint8_t> bytes;
};

std::vector<SampleFile> BuildSampleFiles();
