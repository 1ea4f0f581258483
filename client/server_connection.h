// How a client reaches CKIVFile: through the COM runtime when the server is registered, or
// straight through the module's DllGetClassObject when it is not, so that nothing has to be
// registered before a client works. The command kivfile and the MATLAB/Octave function kivread
// find the module the same way.
#pragma once
#include <KIVFileLib2.h>

#include <string>
#include <vector>

namespace kivclient {

// The environment variable that names the server module to load.
inline constexpr const char* kModuleVariable = "KIVFILELIB2_MODULE";

// Where a client looks for the module when none is named and no server is registered.
struct ModuleSearch {
    // The folder of an installed module, relative to the folder of the program or module that
    // holds the client's code (kivfile in bin/: "../lib").
    std::string libraryFolder = "../lib";
    // How the client's user names a module, for the message when none is found ("--module").
    std::string namingOption = "--module";
};

class ServerConnection {
public:
    explicit ServerConnection(ModuleSearch search = ModuleSearch());
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Creates one file object. A module named by the client (explicitModule), or else by
    // KIVFILELIB2_MODULE, is the only one tried; otherwise the registered server is tried
    // first, then the module next to the client's own binary, then in the library folder of
    // the search, then in ../lib, then the build tree's module.
    // On failure error() says what was tried.
    bool Connect(const std::string& explicitModule);

    IKIVFile* file() const { return m_file; }
    const std::string& error() const { return m_error; }
    // "registered server" or the path of the module that was loaded.
    const std::string& source() const { return m_source; }
    // The full path of the module that made the file object, however it was reached; empty
    // when it cannot be found.
    std::u16string ModulePath() const;

private:
    bool CreateFromModule(const std::string& path);

    ModuleSearch m_search;
    IKIVFile* m_file = nullptr;
    HMODULE m_module = nullptr;
    bool m_comInitialised = false;
    std::string m_error;
    std::string m_source;
};

// The places searched for the module when none is named and no server is registered, in order.
std::vector<std::string> ModuleCandidates(const ModuleSearch& search);

}  // namespace kivclient
