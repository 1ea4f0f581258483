// How the tool reaches CKIVFile: through the COM runtime when the server is registered, or
// straight through the module's DllGetClassObject when it is not, so that nothing has to be
// registered before the tool works.
#pragma once
#include <KIVFileLib2.h>

#include <string>
#include <vector>

namespace kivfile {

// The environment variable that names the server module to load.
inline constexpr const char* kModuleVariable = "KIVFILELIB2_MODULE";

class ServerConnection {
public:
    ServerConnection() = default;
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Creates one file object. A module named by the --module option, or else by
    // KIVFILELIB2_MODULE, is the only one tried; otherwise the registered server is tried
    // first, then the module next to the program, then in the library folder beside the
    // program's folder (../lib), then the build tree's module.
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

    IKIVFile* m_file = nullptr;
    HMODULE m_module = nullptr;
    bool m_comInitialised = false;
    std::string m_error;
    std::string m_source;
};

// The places searched for the module when none is named and no server is registered, in order.
std::vector<std::string> ModuleCandidates();

}  // namespace kivfile
