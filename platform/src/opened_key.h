// A registry key opened for a walk or a read, closed however the code that holds it ends:
// memory that runs out in the standard library is thrown past the holder.
#pragma once
#include <windows.h>

struct OpenedKey {
    HKEY handle = nullptr;
    OpenedKey() = default;
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    ~OpenedKey() { Close(); }
    void Close()
    {
        if (handle != nullptr) RegCloseKey(handle);
        handle = nullptr;
    }
};
