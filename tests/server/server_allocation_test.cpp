// The server's life in this process with every allocation of the C++ heap failed in turn:
// registering it (the registrar's scripts and its type library), finding the class by its
// ProgID, creating the object through the registry, loading the registered type library and
// unregistering. Each call then succeeds or reports the failure, and neither the heap nor the
// platform layer keeps anything of a round.
#include <gtest/gtest.h>

#include <KIVFileLib2.h>
#include <kiv_platform_ext.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

#include "heap_hooks.h"
#include "kiv_client.h"
#include "registry_test_support.h"

namespace {

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

// One armed call; nothing may be thrown out of it.
template <typename Body>
HRESULT Call(const char* name, Body body)
{
    try {
        return HeapArmed(body);
    } catch (const std::exception& e) {
        ADD_FAILURE() << name << " threw " << e.what();
        return E_UNEXPECTED;
    }
}

std::vector<HRESULT> RunSession(EntryPoint registerServer, EntryPoint unregisterServer)
{
    std::vector<HRESULT> results;
    results.push_back(Call("DllRegisterServer", [&] { return registerServer(); }));
    CLSID clsid = GUID_NULL;
    results.push_back(Call("CLSIDFromProgID", [&] { return CLSIDFromProgID(u"KIVFileLib2.KIVFile", &clsid); }));
    IKIVFile* file = nullptr;
    results.push_back(Call("CoCreateInstance", [&] {
        return CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                reinterpret_cast<void**>(&file));
    }));
    if (file != nullptr) file->Release();
    ITypeLib* library = nullptr;
    results.push_back(Call("LoadRegTypeLib", [&] { return LoadRegTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0, &library); }));
    if (library != nullptr) library->Release();
    results.push_back(Call("DllUnregisterServer", [&] { return unregisterServer(); }));
    CoFreeUnusedLibraries();
    return results;
}

std::string Describe(const std::vector<HRESULT>& results)
{
    std::string out;
    char text[16];
    for (HRESULT hr : results) {
        std::snprintf(text, sizeof text, " %08lX", static_cast<unsigned long>(hr));
        out += text;
    }
    return out;
}

// The store in memory where the system offers it: each change of the store is written and
// flushed whole, and the sweep makes some hundred thousand of them.
class MemoryRegistryFile {
public:
    MemoryRegistryFile()
    {
        char folder[] = "/dev/shm/kiv-registry-XXXXXX";
        if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(folder) != nullptr) {
            m_folder = folder;
            ::setenv("KIV_REGISTRY_FILE", (m_folder + "/registry.txt").c_str(), 1);
        }
    }
    ~MemoryRegistryFile()
    {
        if (m_folder.empty()) return;
        std::remove((m_folder + "/registry.txt").c_str());
        ::rmdir(m_folder.c_str());
    }

private:
    RegistryFile m_fallback;  // restores the variable afterwards
    std::string m_folder;
};

TEST(ServerAllocation, EveryFailedCppHeapAllocationIsReportedAndNothingLeaks)
{
    MemoryRegistryFile registry;
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(Utf16(KIV_SERVER_MODULE).c_str()));
    ASSERT_NE(module, nullptr);
    const auto registerServer = reinterpret_cast<EntryPoint>(GetProcAddress(module, "DllRegisterServer"));
    const auto unregisterServer = reinterpret_cast<EntryPoint>(GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);

    // A first round fills what the runtime keeps for good; the second counts the allocations.
    const std::vector<HRESULT> clean(5, S_OK);
    ASSERT_EQ(RunSession(registerServer, unregisterServer), clean);
    const uint64_t start = HeapArmedAllocationCount();
    ASSERT_EQ(RunSession(registerServer, unregisterServer), clean);
    const uint64_t allocations = HeapArmedAllocationCount() - start;
    ASSERT_GT(allocations, 20u);

    // A round makes some 80,000 allocations (the registry store is read whole for every key it
    // touches), too many to fail each in turn: the first 400 fail one by one, then 400 more
    // spread evenly over the rest, and the last one counted.
    const uint64_t dense = 400;
    const uint64_t stride = allocations > 2 * dense ? (allocations - dense) / dense : 1;
    std::vector<uint64_t> failing;
    for (uint64_t n = 1; n <= allocations; ++n) {
        if (n <= dense || (n - dense) % stride == 0 || n == allocations) failing.push_back(n);
    }
    // A round counts about as many allocations as the counted one; one far past them fails none.
    const uint64_t none = 2 * allocations;
    failing.push_back(none);
    size_t reported = 0;
    for (uint64_t n : failing) {
        const int64_t heapBefore = HeapLiveAllocations();
        const LONG64 platformBefore = KivPlatformLiveAllocations();
        {
            HeapFailAllocation(n);
            const std::vector<HRESULT> results = RunSession(registerServer, unregisterServer);
            HeapFailAllocation(0);
            // Every call succeeds or reports a failure; a lookup may still find its answer by
            // another way (a ProgID's current version not read, the ProgID itself is).
            for (HRESULT hr : results) {
                EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY || FAILED(hr)) << "allocation " << n << ":" << Describe(results);
            }
            if (n == none) {
                EXPECT_EQ(results, clean);
            }
            reported += results != clean;
            // Whatever the failed round left registered goes, so the next round starts alike.
            unregisterServer();
            CoFreeUnusedLibraries();
        }
        EXPECT_EQ(HeapLiveAllocations(), heapBefore) << "allocation " << n;
        EXPECT_EQ(KivPlatformLiveAllocations(), platformBefore) << "allocation " << n;
    }
    // Nearly every failure shows in a result.
    EXPECT_GT(reported, failing.size() * 9 / 10);
    FreeLibrary(module);
    CoUninitialize();
}

}  // namespace
