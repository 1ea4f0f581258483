// A folder of its own for each test, removed afterwards, and files written into it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Full path of a file in the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes the bytes to the named file and returns its full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
