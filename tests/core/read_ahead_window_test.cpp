// The read-ahead window that the Mirvex and Vistrel readers take their records through: what
// it serves is the file's bytes, wherever the reads go, and what it holds is dropped on demand.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data_file.h"
#include "kiv_client.h"
#include "read_ahead_window.h"
#include "temp_dir.h"

namespace {

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

struct OpenedFile {
    explicit OpenedFile(const std::string& path)
    {
        EXPECT_TRUE(file.Open(reinterpret_cast<const OLECHAR*>(Utf16(path).c_str())));
    }
    DataFile file;
};

// The bytes served at offset, at most wanted of them; "<unreadable>" when there are none.
std::string Served(ReadAheadWindow& window, DataFile& file, int64_t offset, size_t wanted)
{
    size_t available = 0;
    const char* bytes = window.Serve(file, offset, wanted, &available);
    if (bytes == nullptr) return "<unreadable>";
    return std::string(bytes, available < wanted ? available : wanted);
}

TEST(ReadAheadWindow, ServesTheFilesBytesWhereverReadsGo)
{
    const TempDir dir;
    // Larger than the window, so that reading in turn crosses its end more than once.
    const std::string content = Pattern(ReadAheadWindow::kSize * 2 + 1000);
    const std::string path = dir.Write("data.bin", content);
    OpenedFile opened(path);
    ReadAheadWindow window(512);
    window.Allocate();

    struct Read {
        const char* what;
        int64_t offset;
        size_t wanted;
    };
    const int64_t size = static_cast<int64_t>(content.size());
    const Read reads[] = {
        {"the first record", 0, 300},
        {"the next one", 300, 300},
        {"beyond the jump fill", 600, 4000},
        {"a jump forward across the window's end", ReadAheadWindow::kSize - 10, 300},
        {"a jump back", 17, 300},
        {"a record the end of the file cuts", size - 100, 300},
        {"the end of the file", size, 300},
        {"past the end of the file", size + 5000, 300},
    };
    for (const Read& read : reads) {
        const std::string expected = read.offset >= size ? std::string() : content.substr(read.offset, read.wanted);
        EXPECT_EQ(Served(window, opened.file, read.offset, read.wanted), expected) << read.what;
    }
    // Every record in turn, as a reader takes them.
    for (int64_t offset = 0; offset < size; offset += 333) {
        ASSERT_EQ(Served(window, opened.file, offset, 333), content.substr(offset, 333)) << offset;
    }

    window.Release();
    EXPECT_EQ(Served(window, opened.file, 0, 300), "<unreadable>");
}

TEST(ReadAheadWindow, DiscardFetchesAfreshAndAnEmptyFillIsTriedAgain)
{
    const TempDir dir;
    const std::string path = dir.Write("data.bin", std::string(100, 'a'));
    OpenedFile opened(path);
    ReadAheadWindow window(512);
    window.Allocate();

    EXPECT_EQ(Served(window, opened.file, 0, 10), std::string(10, 'a'));
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out << std::string(10, 'b');
    }
    // What the window holds stands until it is discarded.
    EXPECT_EQ(Served(window, opened.file, 0, 10), std::string(10, 'a'));
    window.Discard();
    EXPECT_EQ(Served(window, opened.file, 0, 10), std::string(10, 'b'));

    // A fill at the end gets nothing and holds nothing: the next read looks at the file again.
    window.Discard();
    EXPECT_EQ(Served(window, opened.file, 100, 10), "");
    {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << std::string(10, 'c');
    }
    EXPECT_EQ(Served(window, opened.file, 100, 10), std::string(10, 'c'));
}

}  // namespace
