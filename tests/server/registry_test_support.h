// Test support for the registry: a store file of the test's own, and short forms of the
// registry calls that a test compares results of.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "temp_dir.h"

// Points KIV_REGISTRY_FILE at a new file in a folder of its own for the fixture's lifetime.
class RegistryFile {
public:
    RegistryFile();
    ~RegistryFile();
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;

    const std::string& Path() const { return m_path; }
    const TempDir& Dir() const { return m_dir; }
    // The file's bytes; "<missing>" when there is no file.
    std::string Text() const;
    void Write(const std::string& text) const;

private:
    TempDir m_dir;
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Makes the key (with its parents) and sets a string value; name "" is the default value.
LONG SetString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value);
// The string value as UTF-8, or "<error N>" with the registry's status.
std::string GetString(HKEY root, const std::u16string& key, const std::u16string& name);
// The subkey names of a key as UTF-8, in the registry's order; {"<error N>"} when it cannot be read.
std::vector<std::string> SubkeyNames(HKEY root, const std::u16string& key);

// The full path of a file, with links resolved.
std::string RealPath(const std::string& path);
// Replaces every occurrence of a placeholder.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
