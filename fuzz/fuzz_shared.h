// What the fuzz targets share: a private scratch folder that goes when the process ends, a
// private registry store in it, and UTF-8 to UTF-16 input.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzshared {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

inline std::string& ScratchFolderName()
{
    static std::string folder;
    return folder;
}

inline void RemoveScratchFolder()
{
    const std::string& folder = ScratchFolderName();
    if (!folder.empty()) ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace fuzzshared

// The folder this process writes its inputs into: $KIV_FUZZ_SCRATCH/<pid> when fuzz/run names
// one (it removes that after the run, whatever happened), else /dev/shm/kivfuzz-<pid>. Made on
// first use and removed with all it holds when the process exits normally.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        const char* given = std::getenv("KIV_FUZZ_SCRATCH");
        std::string base;
        if (given != nullptr && *given != '\0') {
            base = std::string(given) + "/";
            ::mkdir(given, 0700);
        } else {
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kivfuzz-" : "/tmp/kivfuzz-";
        }
        const std::string made = base + std::to_string(getpid());
        ::mkdir(made.c_str(), 0700);
        fuzzshared::ScratchFolderName() = made;
        std::atexit(fuzzshared::RemoveScratchFolder);
        return made;
    }();
    return folder;
}

inline std::string ScratchPath(const std::string& name)
{
    return ScratchFolder() + "/" + name;
}

inline bool WriteScratchFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// Writes the first size bytes of data to "<target>-input<extension>" in the scratch folder
// (".csv" sends it to the Vistrel reader); gives its path, or an empty text when it cannot be
// written.
inline std::string WriteInputFile(const char* target, const uint8_t* data, size_t size, const char* extension)
{
    const std::string path = ScratchPath(std::string(target) + "-input" + extension);
    return WriteScratchFile(path, data, size) ? path : std::string();
}

// Points the registry at a store file in the scratch folder and returns its path.
inline std::string UsePrivateRegistry()
{
    const std::string path = ScratchPath("registry.txt");
    ::setenv("KIV_REGISTRY_FILE", path.c_str(), 1);
    return path;
}

inline std::u16string WidenUtf8(const uint8_t* data, size_t size)
{
    std::u16string out;
    if (size == 0) return out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data), static_cast<int>(size),
                                      nullptr, 0);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(data), static_cast<int>(size), &out[0], n);
    return out;
}
