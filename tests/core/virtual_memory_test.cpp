// Virtual memory: reserved regions, pages committed and decommitted inside them, and the
// calls that must fail without touching any memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr SIZE_T kPage = 4096;
constexpr SIZE_T kRegion = 3 * 1024 * 1024;

TEST(VirtualMemory, CommitKeepsDecommitClearsReleaseFrees)
{
    char* region = static_cast<char*>(VirtualAlloc(nullptr, kRegion, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(region, nullptr);
    // Regions start on the allocation granularity.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % (64 * 1024), 0u);

    // A commit inside the region returns the first page holding lpAddress; the pages read
    // as zero until written.
    char* pages = static_cast<char*>(VirtualAlloc(region + kPage + 10, 2 * kPage, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(pages, region + kPage);
    EXPECT_EQ(pages[0], 0);
    EXPECT_EQ(pages[3 * kPage - 1], 0);  // the third page holds the range's last byte
    std::memset(pages, 'a', 3 * kPage);
    // Committing again keeps what the pages hold, here along with a whole 2 MiB step.
    ASSERT_EQ(VirtualAlloc(region, kRegion, MEM_COMMIT, PAGE_READWRITE), region);
    EXPECT_EQ(pages[0], 'a');
    EXPECT_EQ(pages[3 * kPage - 1], 'a');
    region[kRegion - 1] = 'z';

    // Decommitted pages read as zero once committed again; the pages around them keep theirs.
    EXPECT_TRUE(VirtualFree(pages + kPage, kPage, MEM_DECOMMIT));
    ASSERT_EQ(VirtualAlloc(pages + kPage, kPage, MEM_COMMIT, PAGE_READWRITE), pages + kPage);
    EXPECT_EQ(pages[kPage - 1], 'a');
    EXPECT_EQ(pages[kPage], 0);
    EXPECT_EQ(pages[2 * kPage - 1], 0);
    EXPECT_EQ(pages[2 * kPage], 'a');
    // Size 0 with the base decommits the whole region.
    EXPECT_TRUE(VirtualFree(region, 0, MEM_DECOMMIT));
    ASSERT_EQ(VirtualAlloc(region + kRegion - 1, 1, MEM_COMMIT, PAGE_READWRITE), region + kRegion - kPage);
    EXPECT_EQ(region[kRegion - 1], 0);

    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    // Released, the region is no longer one to commit in.
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(region, kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(VirtualMemory, ReserveAndCommitAtOnce)
{
    for (SIZE_T size : {SIZE_T{1}, kPage, SIZE_T{5 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        for (DWORD type : {DWORD{MEM_RESERVE | MEM_COMMIT}, DWORD{MEM_COMMIT}}) {
            char* memory = static_cast<char*>(VirtualAlloc(nullptr, size, type, PAGE_READWRITE));
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(memory[0], 0);
            memory[size - 1] = 'x';
            EXPECT_EQ(memory[size - 1], 'x');
            EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
        }
    }
}

TEST(VirtualMemory, InvalidCallsFailWithTheirError)
{
    char* region = static_cast<char*>(VirtualAlloc(nullptr, 16 * kPage, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(VirtualAlloc(region, kPage, MEM_COMMIT, PAGE_READWRITE), region);
    region[0] = 'k';
    int elsewhere = 0;
    struct AllocCase {
        const char* name;
        LPVOID address;
        SIZE_T size;
        DWORD type, protect;
    };
    const AllocCase allocs[] = {
        {"size 0", nullptr, 0, MEM_RESERVE, PAGE_READWRITE},
        {"no type", nullptr, kPage, 0, PAGE_READWRITE},
        {"release as a type", nullptr, kPage, MEM_RESERVE | MEM_RELEASE, PAGE_READWRITE},
        {"unknown protection", nullptr, kPage, MEM_RESERVE, 0x40},
        {"reserve at an address", region, kPage, MEM_RESERVE, PAGE_READWRITE},
        {"commit past the region", region + 15 * kPage, 2 * kPage, MEM_COMMIT, PAGE_READWRITE},
        {"commit outside any region", &elsewhere, kPage, MEM_COMMIT, PAGE_READWRITE},
        {"size that wraps", region, ~SIZE_T{0}, MEM_COMMIT, PAGE_READWRITE},
    };
    for (const AllocCase& c : allocs) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    struct FreeCase {
        const char* name;
        LPVOID address;
        SIZE_T size;
        DWORD type;
    };
    const FreeCase frees[] = {
        {"release with a size", region, 16 * kPage, MEM_RELEASE},
        {"release inside the region", region + kPage, 0, MEM_RELEASE},
        {"release and decommit", region, 0, MEM_RELEASE | MEM_DECOMMIT},
        {"decommit past the region", region + 15 * kPage, 2 * kPage, MEM_DECOMMIT},
        {"decommit all inside the region", region + kPage, 0, MEM_DECOMMIT},
        {"decommit of null", nullptr, kPage, MEM_DECOMMIT},
    };
    for (const FreeCase& c : frees) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(VirtualFree(c.address, c.size, c.type));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // None of them touched the committed page.
    EXPECT_EQ(region[0], 'k');
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}

}  // namespace
