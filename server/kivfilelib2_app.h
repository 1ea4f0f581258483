// CKIVFileLib2App: the application object of the module, with its start-up and shut-down hooks.
#pragma once
#include <windows.h>

class CKIVFileLib2App {
public:
    CKIVFileLib2App() = default;
    // Runs at process attach, after the static objects are built; false fails the load.
    BOOL InitInstance(HINSTANCE instance);
    // Runs at process detach, before the static objects are destroyed.
    int ExitInstance();
    // Whether objects made by the application framework itself are still alive; this module
    // makes none, so there never are.
    bool HasOutstandingObjects() const { return false; }

private:
    bool m_initialised = false;
};

extern CKIVFileLib2App theApp;
