// The Linux side of the transcript comparison: the transcript of each file read through the
// Linux build of the file object, written as OUTPUT_FOLDER/<file>.txt, and the transcript of
// the type library as OUTPUT_FOLDER/type_library.txt.
//
//   kiv_transcript OUTPUT_FOLDER FILE...
#include <kiv_file.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kivfile_transcript.h"
#include "type_library_transcript.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kiv_transcript OUTPUT_FOLDER FILE...\n");
        return 2;
    }
    IKIVFile* file = nullptr;
    if (FAILED(CKIVFile::CreateInstance(nullptr, IID_IKIVFile, reinterpret_cast<void**>(&file)))) {
        std::fprintf(stderr, "kiv_transcript: cannot create the file object\n");
        return 1;
    }
    std::ofstream(std::string(argv[1]) + "/type_library.txt", std::ios::binary) << KivTypeLibraryTranscript(file);
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const size_t slash = path.find_last_of('/');
        const std::string out = std::string(argv[1]) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".txt";
        std::ofstream(out, std::ios::binary) << KivFileTranscript(file, path);
        std::printf("%s\n", out.c_str());
    }
    file->Release();
    return 0;
}
