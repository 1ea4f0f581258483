// What the fuzz targets share: a private store file and UTF-8 to UTF-16 input for the registry
// targets, and the input written as a file for the targets that open one.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Points the registry at a store file of this process's own and returns its path.
inline std::string UsePrivateRegistry()
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string folder = std::string(base) + "/kivfuzz-registry-" + std::to_string(getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/registry.txt";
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

// Writes the first size bytes of data to a file of this process's own, in a folder named after
// the target, named "input" plus extension (".csv" sends it to the Vistrel reader); gives its
// path, or an empty text when it cannot be written.
inline std::string WriteInputFile(const char* target, const uint8_t* data, size_t size, const char* extension)
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string folder = std::string(base) + "/kivfuzz-" + target + "-" + std::to_string(getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/input" + extension;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return std::string();
    const bool written = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written ? path : std::string();
}
