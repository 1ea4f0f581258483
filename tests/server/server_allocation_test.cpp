// The server's life in this process with allocations of the C++ heap failed: registering it
// (the registrar's scripts and its type library), finding the class by its ProgID, creating
// the object through the registry, loading the registered type library and unregistering.
//
// The allocations are told apart by the call stack that makes them, not by their number: a
// round makes some tens of thousands, and how many depends on the lengths of the paths it
// handles (the build's folder among them), so a sweep that picked numbers would fail other
// allocations from another folder. Every distinct call stack of a round is failed once, at its
// first allocation; each call then gives S_OK, E_OUTOFMEMORY or the failure that its step
// gives when it cannot do its work or when an earlier step left the server unregistered, and
// neither the heap nor the platform layer keeps anything of the round.
#include <gtest/gtest.h>

#include <KIVFileLib2.h>
#include <kiv_platform_ext.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "heap_hooks.h"
#include "kiv_client.h"
#include "registry_test_support.h"

namespace {

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

enum Step { Register, ProgId, Create, TypeLibrary, Unregister, kSteps };
const char* const kStepNames[kSteps] = {"DllRegisterServer", "CLSIDFromProgID", "CoCreateInstance", "LoadRegTypeLib",
                                        "DllUnregisterServer"};

// A call stack of an allocation, as the return addresses from operator new out to the step
// that made it; the frames of the test around the step are left out, so a site is the same
// whichever round runs it. The module stays loaded for the whole test, so an address means
// the same code in every round.
constexpr int kStackDepth = 256;
constexpr size_t kSiteFrames = 32;
using Stack = std::vector<void*>;

struct Site {
    Step step;           // the step that first made an allocation here
    uint64_t first;      // its number in the counted round
    const void* caller;  // the code that called operator new, the stack's first frame outside it
    Stack stack;
};

// What the failure chooser sees and does; the chooser runs unarmed, so its own containers
// are not swept.
struct Sweep {
    Step step = Register;
    int outerDepth = 0;        // the frames from the step's call outwards
    uint64_t allocations = 0;  // armed allocations of the current round
    bool recording = false;    // collecting the sites of a round
    std::map<Stack, Site> sites;
    const Site* target = nullptr;  // the site to fail at its next allocation
    uint64_t from = 0;             // the allocation from which the target is looked for
    bool failed = false;           // the target was reached and failed
    Step failedStep = Register;
};
Sweep g_sweep;

int StackDepth(void** frames)
{
    return backtrace(frames, kStackDepth);
}

// The stack from the code that called operator new (caller) out to the step's call. The frames
// inside the heap hooks and the chooser are left out: they differ by the chooser's own path.
Stack CurrentStack(const void* caller)
{
    void* frames[kStackDepth];
    const int depth = StackDepth(frames);
    // The step's own frame stays: it tells the steps apart.
    const int inner = depth > g_sweep.outerDepth ? depth - g_sweep.outerDepth + 1 : depth;
    int start = 0;
    while (start < inner && frames[start] != caller) ++start;
    if (start == inner) start = 0;
    // A frame the unwinder cannot step out of shows as the same address over and over, as
    // many times as the stack's leftovers happen to allow: one of them is the frame, and the
    // innermost frames are the site.
    Stack stack;
    for (int i = start; i < inner && stack.size() < kSiteFrames; ++i) {
        if (stack.empty() || stack.back() != frames[i]) stack.push_back(frames[i]);
    }
    return stack;
}

// Walking the stack of every allocation of every round would take hours, so a round walks
// only those whose caller is the target's, from a little before the number the target had in
// the counted round: a round runs nearly as that one did up to its failure (the store's folder
// is listed, and its entries come in any order), and a round that misses the target is run
// again looking from its start.
constexpr uint64_t kDrift = 2000;

bool ChooseFailure()
{
    // Taken first: the chooser's own allocations call operator new too.
    const void* caller = HeapAllocationCaller();
    ++g_sweep.allocations;
    if (g_sweep.recording) {
        const Stack stack = CurrentStack(caller);
        g_sweep.sites.emplace(stack, Site{g_sweep.step, g_sweep.allocations, caller, stack});
        return false;
    }
    const Site* target = g_sweep.target;
    if (target == nullptr || g_sweep.failed || g_sweep.allocations < g_sweep.from) return false;
    if (caller != target->caller || CurrentStack(caller) != target->stack) return false;
    g_sweep.failed = true;
    g_sweep.failedStep = g_sweep.step;
    return true;
}

// One armed call of a step; nothing may be thrown out of it.
template <typename Body>
HRESULT Call(Step step, Body body)
{
    g_sweep.step = step;
    void* frames[kStackDepth];
    g_sweep.outerDepth = StackDepth(frames);
    try {
        return HeapArmed(body);
    } catch (const std::exception& e) {
        ADD_FAILURE() << kStepNames[step] << " threw " << e.what();
        return E_UNEXPECTED;
    }
}

// Every round starts from no store at all: the store's text decides where its strings and
// tables grow, so a round after one that left keys behind would allocate at other places.
void RemoveStore()
{
    if (const char* store = std::getenv("KIV_REGISTRY_FILE")) std::remove(store);
}

std::vector<HRESULT> RunSession(EntryPoint registerServer, EntryPoint unregisterServer)
{
    RemoveStore();
    g_sweep.allocations = 0;
    std::vector<HRESULT> results;
    results.push_back(Call(Register, [&] { return registerServer(); }));
    CLSID clsid = GUID_NULL;
    results.push_back(Call(ProgId, [&] { return CLSIDFromProgID(u"KIVFileLib2.KIVFile", &clsid); }));
    IKIVFile* file = nullptr;
    results.push_back(Call(Create, [&] {
        return CoCreateInstance(CLSID_KIVFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKIVFile,
                                reinterpret_cast<void**>(&file));
    }));
    if (file != nullptr) file->Release();
    ITypeLib* library = nullptr;
    results.push_back(Call(TypeLibrary, [&] { return LoadRegTypeLib(LIBID_KIVFileLib2Lib, 1, 1, 0, &library); }));
    if (library != nullptr) library->Release();
    results.push_back(Call(Unregister, [&] { return unregisterServer(); }));
    CoFreeUnusedLibraries();
    return results;
}

std::string Describe(const std::vector<HRESULT>& results)
{
    std::string out;
    char text[16];
    for (HRESULT hr : results) {
        std::snprintf(text, sizeof text, " %08lX", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        out += text;
    }
    return out;
}

std::string DescribeSite(const Site& site)
{
    std::string out = std::string(kStepNames[site.step]) + ", allocation " + std::to_string(site.first) + " of the round:";
    char** names = backtrace_symbols(site.stack.data(), static_cast<int>(site.stack.size()));
    for (size_t i = 0; i < site.stack.size(); ++i) {
        out += "\n    ";
        out += names != nullptr ? names[i] : "?";
    }
    std::free(names);
    return out;
}

// The failure a step gives when memory runs out inside it, besides E_OUTOFMEMORY: the one
// that names what the step could not do (read the registry, load the type library, find its
// registration).
bool OwnFailure(Step step, HRESULT hr)
{
    switch (step) {
    case Register: return hr == TYPE_E_CANTLOADLIBRARY;
    case Create: return hr == REGDB_E_READREGDB;
    case TypeLibrary: return hr == TYPE_E_LIBNOTREGISTERED || hr == TYPE_E_CANTLOADLIBRARY;
    case Unregister: return hr == TYPE_E_CANTLOADLIBRARY || hr == TYPE_E_REGISTRYACCESS;
    default: return false;
    }
}

// What a later step gives when a registration that ran out left the server unregistered.
bool NotRegistered(Step step, HRESULT hr)
{
    switch (step) {
    case ProgId: return hr == CO_E_CLASSSTRING;
    case Create: return hr == REGDB_E_CLASSNOTREG;
    case TypeLibrary: return hr == TYPE_E_LIBNOTREGISTERED;
    case Unregister: return hr == TYPE_E_REGISTRYACCESS;
    default: return false;
    }
}

// The results a round may give when the allocation failed belongs to step failedStep: the
// steps before it succeeded; the failed step succeeds (the allocation's user had another way)
// or reports E_OUTOFMEMORY or its own failure; after a registration that ran out, each later
// step finds what was registered or reports it missing; after any other step, the later ones
// succeed.
std::string CheckResults(const std::vector<HRESULT>& results, Step failedStep)
{
    std::string problems;
    for (int s = 0; s < kSteps; ++s) {
        const Step step = static_cast<Step>(s);
        const HRESULT hr = results[s];
        bool allowed = hr == S_OK;
        if (step == failedStep) allowed = allowed || hr == E_OUTOFMEMORY || OwnFailure(step, hr);
        if (step > failedStep && failedStep == Register && results[Register] != S_OK)
            allowed = allowed || NotRegistered(step, hr);
        if (!allowed) problems += std::string(" ") + kStepNames[s];
    }
    return problems;
}

// The store in memory where the system offers it: each change of the store is written and
// flushed whole, and the sweep makes some thousands of rounds of them.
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
        std::remove((m_folder + "/registry.txt.lock").c_str());
        ::rmdir(m_folder.c_str());
    }

private:
    RegistryFile m_fallback;  // restores the variable afterwards
    std::string m_folder;
};

TEST(ServerAllocation, EveryAllocationSiteFailedIsReportedAndNothingLeaks)
{
    MemoryRegistryFile registry;
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(Utf16(KIV_SERVER_MODULE).c_str()));
    ASSERT_NE(module, nullptr);
    const auto registerServer = reinterpret_cast<EntryPoint>(GetProcAddress(module, "DllRegisterServer"));
    const auto unregisterServer = reinterpret_cast<EntryPoint>(GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    // The first walk of a stack loads the unwinder; that happens here, not inside a round.
    ASSERT_FALSE(CurrentStack(nullptr).empty());

    // A first round fills what the runtime keeps for good; the second collects the sites.
    const std::vector<HRESULT> clean(kSteps, S_OK);
    ASSERT_EQ(RunSession(registerServer, unregisterServer), clean);
    HeapChooseFailures(ChooseFailure);
    g_sweep.recording = true;
    const std::vector<HRESULT> counted = RunSession(registerServer, unregisterServer);
    g_sweep.recording = false;
    ASSERT_EQ(counted, clean);
    const uint64_t allocations = g_sweep.allocations;
    std::vector<const Site*> sites;
    for (const auto& entry : g_sweep.sites) sites.push_back(&entry.second);
    ASSERT_GT(sites.size(), 20u);
    std::printf("a round makes %llu allocations from %zu call stacks\n", static_cast<unsigned long long>(allocations),
                sites.size());

    // One round that fails the site; what it leaves in the heap and the platform layer.
    struct Round {
        std::vector<HRESULT> results;
        int64_t heapLeft = 0;
        LONG64 platformLeft = 0;
    };
    size_t searched = 0;
    const auto failSite = [&](const Site* site) {
        Round round;
        // The results' own block is there before the count and replaced by one alike.
        round.results.reserve(kSteps);
        const int64_t heapBefore = HeapLiveAllocations();
        const LONG64 platformBefore = KivPlatformLiveAllocations();
        g_sweep.target = site;
        g_sweep.failed = false;
        g_sweep.from = site->first > kDrift ? site->first - kDrift : 0;
        round.results = RunSession(registerServer, unregisterServer);
        if (!g_sweep.failed && g_sweep.from > 0) {
            ++searched;
            g_sweep.from = 0;
            round.results = RunSession(registerServer, unregisterServer);
        }
        g_sweep.target = nullptr;
        // Whatever the failed round left registered goes, so the next round starts alike.
        unregisterServer();
        CoFreeUnusedLibraries();
        round.heapLeft = HeapLiveAllocations() - heapBefore;
        round.platformLeft = KivPlatformLiveAllocations() - platformBefore;
        return round;
    };

    std::set<int> stepsReported;
    size_t reported = 0;
    size_t kept = 0;
    for (const Site* site : sites) {
        Round round = failSite(site);
        // The site is reached, later if not at its number.
        EXPECT_TRUE(g_sweep.failed) << "not reached: " << DescribeSite(*site);
        if (!g_sweep.failed) continue;
        const Step failedStep = g_sweep.failedStep;
        const std::string wrong = CheckResults(round.results, failedStep);
        EXPECT_EQ("", wrong) << "results" << Describe(round.results) << " after failing " << DescribeSite(*site);
        if (round.results != clean) {
            ++reported;
            stepsReported.insert(failedStep);
        }
        // A way out that a failure opens may fill what the runtime keeps for good the first time
        // it runs, as the first round did for the ways of a clean round; a leak is what the same
        // failure leaves again.
        if (round.heapLeft != 0 || round.platformLeft != 0) {
            ++kept;
            round = failSite(site);
        }
        EXPECT_EQ(round.heapLeft, 0) << "heap blocks left after failing " << DescribeSite(*site);
        EXPECT_EQ(round.platformLeft, 0) << "platform blocks left after failing " << DescribeSite(*site);
    }
    HeapChooseFailures(nullptr);
    // A round with nothing failed is clean again.
    EXPECT_EQ(RunSession(registerServer, unregisterServer), clean);
    // A failure the server absorbs (a text it can do without, a retry) is the exception: most
    // show in a result, in every step.
    std::printf("%zu of %zu failed sites reported; %zu rounds searched for their site; %zu kept memory once\n", reported,
                sites.size(), searched, kept);
    EXPECT_GT(reported, sites.size() * 4 / 5);
    EXPECT_EQ(stepsReported.size(), static_cast<size_t>(kSteps));
    FreeLibrary(module);
    CoUninitialize();
}

}  // namespace
