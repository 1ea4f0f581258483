/*
 * Gives each TempDir object a folder of its own under KIV_TEST_TMP or the system's temporary
 * folder, writes whole files into it, and deletes the folder with its contents when the object
 * ends. Names join the process id and a counter shared by the process, so parallel runs and
 * threads do not meet.
 */
#include "temp_dir.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    const char* base = std::getenv("KIV_TEST_TMP");
    fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    // create_directory gives false without an error when the name already exists, for example left
    // by an earlier process with the same id. The loop then takes the next number, while a real
    // error ends it with an exception.
    for (;;) {
        fs::path candidate =
            root / ("kivtest-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
        if (ec) throw std::runtime_error("cannot create a test folder under " + root.string());
    }
}

TempDir::~TempDir()
{
    // With the error_code a failed removal is dropped here; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const
{
    return Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
