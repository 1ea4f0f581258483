// Writes the bundled sample files: generate_samples [FOLDER] (default: the current folder).
#include <cstdio>
#include <string>

#include "sample_files.h"

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    // The first failure ends the run with exit code 1; files already written stay.
    for (const SampleFile& file : BuildSampleFiles()) {
        const std::string path = folder + "/" + file.name;
        // Binary mode keeps the bytes exact; text mode on Windows would expand line feeds.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        const bool written = std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
        // fclose stands first so that the file is closed even after a short write; its result
        // counts because buffered bytes may be written only then.
        if (std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        std::printf("%s  (%zu bytes)  %s\n", file.name.c_str(), file.bytes.size(), file.description.c_str());
    }
    return 0;
}
