/*
 * Redirects the registry store to a temporary file through an environment variable and wraps
 * registry calls so that tests can compare plain strings. The variable belongs to the whole
 * process, so nested RegistryFile objects must end in reverse order of creation to restore it
 * properly. The key helpers open and close their own handle on each call, and the readers return a
 * failure as text such as "<error 2>", so a failed comparison shows its cause.
 */
#include "registry_test_support.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kiv_client.h"

// m_path is built from m_dir, which relies on m_dir being declared first in the class.
RegistryFile::RegistryFile() : m_path(m_dir.File("registry.txt"))
{
    const char* previous = std::getenv("KIV_REGISTRY_FILE");
    m_hadPrevious = previous != nullptr;
    // The text is copied before setenv, which may invalidate the pointer that getenv returned.
    if (m_hadPrevious) m_previous = previous;
    setenv("KIV_REGISTRY_FILE", m_path.c_str(), 1);
}

RegistryFile::~RegistryFile()
{
    if (m_hadPrevious) {
        setenv("KIV_REGISTRY_FILE", m_previous.c_str(), 1);
    } else {
        unsetenv("KIV_REGISTRY_FILE");
    }
}

std::string RegistryFile::Text() const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void RegistryFile::Write(const std::string& text) const
{
    m_dir.Write("registry.txt", text);
}

LONG SetString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value)
{
    HKEY opened = nullptr;
    LONG status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The size is in bytes and includes the terminator: "ab" is three units, so 6 bytes.
    status = RegSetValueExW(opened, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(opened);
    return status;
}

std::string GetString(HKEY root, const std::u16string& key, const std::u16string& name)
{
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS) return "<error " + std::to_string(status) + ">";
    WCHAR buffer[1024];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    status = RegQueryValueExW(opened, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return "<error " + std::to_string(status) + ">";
    if (type != REG_SZ || size < 2) return "<type " + std::to_string(type) + ">";
    // Drops the stored terminator: 6 bytes give 6 / 2 - 1 = 2 characters. The check for size < 2
    // keeps this from wrapping below zero.
    return Utf8(std::u16string(buffer, size / 2 - 1));
}

std::vector<std::string> SubkeyNames(HKEY root, const std::u16string& key)
{
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS) return {"<error " + std::to_string(status) + ">"};
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // Capacity on the way in, characters without the terminator on the way out, so it is set
        // again for each subkey.
        DWORD length = 256;
        status = RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            names.push_back("<error " + std::to_string(status) + ">");
            break;
        }
        names.push_back(Utf8(std::u16string(name, length)));
    }
    RegCloseKey(opened);
    return names;
}

std::string RealPath(const std::string& path)
{
    char* full = realpath(path.c_str(), nullptr);
    // A path that cannot be resolved comes back unchanged; free accepts the null pointer.
    std::string result = full != nullptr ? full : path;
    std::free(full);
    return result;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so replacing "a" with "aa" ends. from must not
    // be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
