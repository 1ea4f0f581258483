/*
 * Obtains one file object, either from the COM runtime or from a module loaded by hand, and keeps
 * alive what that object needs. Connect decides the route and hands each module path to
 * CreateFromModule, which sets m_file, m_module and m_source together or leaves only m_error
 * behind. On the COM route m_module stays null, which tells the destructor that it has no library
 * reference to give back. Teardown goes in the order object, module, COM.
 */
#include "server_connection.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "client_failure.h"
#include "utf_conversion.h"

#ifndef KIVFILE_MODULE_NAME
#define KIVFILE_MODULE_NAME "KIVFileLib2.so"
#endif

namespace kivclient {
namespace {

std::string Text(HRESULT hr) { return kivutf::ToUtf8(HresultText(hr)); }

// The folder of the program or module that holds this code: the kivfile program, or the
// MEX file that MATLAB or Octave loaded.
std::filesystem::path OwnFolder()
{
    HMODULE own = nullptr;
    // The address of OwnFolder itself selects the module, so a MEX file yields its own path and
    // not that of MATLAB or Octave. The reference count stays as it was, so no FreeLibrary is due.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &own)) {
        return std::filesystem::path();
    }
    WCHAR buffer[4096];
    const DWORD length = GetModuleFileNameW(own, buffer, static_cast<DWORD>(std::size(buffer)));
    // A result as large as the buffer means that the path was cut short, so at most 4095 units are
    // accepted. The empty path makes ModuleCandidates leave out the places near the binary.
    if (length == 0 || length >= std::size(buffer)) return std::filesystem::path();
    const std::optional<std::string> path = kivutf::FileNameToUtf8(std::u16string_view(buffer, length));
    return path ? std::filesystem::path(*path).parent_path() : std::filesystem::path();
}

}  // namespace

std::vector<std::string> ModuleCandidates(const ModuleSearch& search)
{
    std::vector<std::string> candidates;
    const std::filesystem::path folder = OwnFolder();
    if (!folder.empty()) {
        candidates.push_back((folder / KIVFILE_MODULE_NAME).string());
        // With the client in /opt/kiv/bin and "../lib", normalising turns /opt/kiv/bin/../lib into
        // /opt/kiv/lib. It works on the text alone, without following links on the disk.
        candidates.push_back((folder / search.libraryFolder / KIVFILE_MODULE_NAME).lexically_normal().string());
        // The default folder has already given this path, which would otherwise be tried and
        // reported twice.
        if (search.libraryFolder != "../lib") {
            candidates.push_back((folder.parent_path() / "lib" / KIVFILE_MODULE_NAME).string());
        }
    }
#ifdef KIVFILE_BUILD_TREE_MODULE
    // Run from the build tree: the module as the build made it.
    candidates.emplace_back(KIVFILE_BUILD_TREE_MODULE);
#endif
    return candidates;
}

ServerConnection::ServerConnection(ModuleSearch search) : m_search(std::move(search)) {}

ServerConnection::~ServerConnection()
{
    // The object goes first: its Release runs code inside the module, and it must be gone before
    // DllCanUnloadNow is asked.
    if (m_file != nullptr) m_file->Release();
    m_file = nullptr;
    if (m_module != nullptr) {
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m_module, "DllCanUnloadNow"));
        // S_FALSE means that the module is still in use; it then stays loaded, since unmapping it
        // would take the code away from under its users. A module without this export is freed at
        // once.
        if (canUnload == nullptr || canUnload() == S_OK) FreeLibrary(m_module);
    }
    if (m_comInitialised) CoUninitialize();
}

bool ServerConnection::Connect(const std::string& explicitModule)
{
    // A module named by the user is the one used, registered server or not.
    if (!explicitModule.empty()) return CreateFromModule(explicitModule);
    // A variable set to an empty text counts as unset. A named module that fails ends the search,
    // so a wrong name is reported and not hidden by another module.
    if (const char* named = std::getenv(kModuleVariable); named != nullptr && *named != '\0') {
        if (CreateFromModule(named)) return true;
        m_error = std::string(kModuleVariable) + ": " + m_error;
        return false;
    }

    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for a thread where COM was already initialised, is a success too and needs its own
    // CoUninitialize. A thread in the multithreaded apartment gives RPC_E_CHANGED_MODE; nothing is
    // to be balanced then, and the search goes on with the module files.
    m_comInitialised = SUCCEEDED(init);
    if (m_comInitialised) {
        void* created = nullptr;
        const HRESULT hr = CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile, &created);
        if (SUCCEEDED(hr) && created != nullptr) {
            m_file = static_cast<IKIVFile*>(created);
            m_source = "registered server";
            return true;
        }
    }

    std::string tried;
    for (const std::string& candidate : ModuleCandidates(m_search)) {
        std::error_code error;
        // With an error code passed in, a path that cannot be examined gives false instead of an
        // exception, and is listed as not found.
        if (!std::filesystem::exists(candidate, error)) {
            tried += "\n  " + candidate + ": not found";
            continue;
        }
        if (CreateFromModule(candidate)) return true;
        // The next CreateFromModule that fails overwrites m_error, so its text is saved here.
        tried += "\n  " + candidate + ": " + m_error;
    }
    m_error = std::string("cannot find the KIVFileLib2 module; set ") + kModuleVariable +
              " or pass " + m_search.namingOption + ". Tried:" + tried;
    return false;
}

// Asks by address and not through m_module, which is null when COM loaded the server.
std::u16string ServerConnection::ModulePath() const
{
    if (m_file == nullptr) return std::u16string();
    // The object's table of methods lies in the module that made it.
    const void* methods = *reinterpret_cast<void* const*>(m_file);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(methods), &module)) {
        return std::u16string();
    }
    WCHAR buffer[4096];
    const DWORD length = GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer)) return std::u16string();
    return std::u16string(buffer, length);
}

bool ServerConnection::CreateFromModule(const std::string& path)
{
    const std::u16string widePath = kivutf::FileNameToUtf16(path);
    HMODULE module = LoadLibraryW(widePath.c_str());
    if (module == nullptr) {
        m_error = path + ": the module does not load";
        return false;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        FreeLibrary(module);
        m_error = "the module has no DllGetClassObject";
        return false;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(CLSID_KIVFile, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
        FreeLibrary(module);
        m_error = "DllGetClassObject failed with " + Text(hr);
        return false;
    }
    void* created = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IKIVFile, &created);
    // The created object holds a reference of its own. The factory has to go before the
    // FreeLibrary below, because its Release is code of the module.
    factory->Release();
    if (FAILED(hr) || created == nullptr) {
        FreeLibrary(module);
        m_error = "creating the file object failed with " + Text(hr);
        return false;
    }
    // Only here does the connection take over the module reference; the failure exits above give
    // it back themselves.
    m_file = static_cast<IKIVFile*>(created);
    m_module = module;
    m_source = path;
    return true;
}

}  // namespace kivclient
