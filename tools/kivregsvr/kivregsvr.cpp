// kivregsvr [/u] [/s] MODULE: loads a server module and calls its DllRegisterServer (or, with
// /u, DllUnregisterServer), then prints the result; /s prints nothing. The exit status is 0
// on success, 3 when the module does not load, 4 when it lacks the export, 5 when the call
// fails, and 1 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

typedef HRESULT(STDAPICALLTYPE* RegistrationEntry)(void);

void Usage()
{
    std::fprintf(stderr, "usage: kivregsvr [/u] [/s] MODULE\n");
}

// "/x" or "-x": an option, known or not; anything longer is a file name, "/path" included.
bool IsOptionShaped(const char* argument)
{
    return (argument[0] == '/' || argument[0] == '-') && argument[1] != 0 && argument[2] == 0;
}

bool IsOption(const char* argument, char letter)
{
    return (argument[0] == '/' || argument[0] == '-') && (argument[1] == letter || argument[1] == letter - 32) &&
           argument[2] == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0) {
            std::printf("usage: kivregsvr [/u] [/s] MODULE\n"
                        "Registers a server module (DllRegisterServer); /u unregisters it, /s prints nothing.\n");
            return 0;
        }
        if (IsOption(argv[i], 'u')) {
            unregister = true;
        } else if (IsOption(argv[i], 's')) {
            silent = true;
        } else if (module == nullptr && !IsOptionShaped(argv[i])) {
            module = argv[i];
        } else {
            Usage();
            return 1;
        }
    }
    if (module == nullptr) {
        Usage();
        return 1;
    }
    // A bare name would be looked for on the library path; a server is named by its file.
    std::string path = module;
    if (path.find('/') == std::string::npos) path = "./" + path;

    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        if (!silent) std::fprintf(stderr, "kivregsvr: cannot load %s\n", module);
        return 3;
    }
    RegistrationEntry entry = reinterpret_cast<RegistrationEntry>(GetProcAddress(handle, entryName));
    if (entry == nullptr) {
        if (!silent) std::fprintf(stderr, "kivregsvr: %s has no %s\n", module, entryName);
        FreeLibrary(handle);
        return 4;
    }
    CoInitialize(nullptr);
    const HRESULT hr = entry();
    CoUninitialize();
    FreeLibrary(handle);
    if (FAILED(hr)) {
        if (!silent)
            std::fprintf(stderr, "kivregsvr: %s in %s failed with 0x%08X\n", entryName, module, static_cast<unsigned>(hr));
        return 5;
    }
    if (!silent) std::printf("kivregsvr: %s in %s succeeded\n", entryName, module);
    return 0;
}
