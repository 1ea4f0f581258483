// An output file's runs of pieces, placed side by side through a mapping when large: the file
// holds exactly the bytes of its writes and pieces in their order, wherever a run begins in a
// page and however its pieces and threads divide it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output_file.h"
#include "temp_dir.h"

namespace {

// Bytes that differ from place to place, so that a piece copied to the wrong place shows.
std::string Pattern(size_t bytes, unsigned seed)
{
    std::string text(bytes, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

TEST(OutputFilePieces, HoldTheBytesInTheirOrder)
{
    struct Case {
        const char* name;
        size_t before;  // bytes written by Write first
        std::vector<size_t> pieces;
        unsigned threads;
        size_t after;  // and behind the pieces
        int runs;      // runs of such pieces, one behind the other
    };
    const size_t mebibyte = 1u << 20;
    const Case cases[] = {
        {"large run from the file's start", 0, {5 * mebibyte, 3 * mebibyte, 1}, 4, 0, 1},
        {"large run inside a page", 4097, {4 * mebibyte + 13, 7}, 3, 100, 1},
        {"pieces that are empty, more threads than pieces", 9, {0, 6 * mebibyte, 0, 2}, 8, 1, 1},
        {"two large runs one behind the other", 1, {4 * mebibyte, 4 * mebibyte}, 2, 0, 2},
        {"small run", 10, {100, 200}, 4, 5, 1},
        {"large run on one thread", 3, {5 * mebibyte}, 1, 3, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string expected;
        unsigned seed = 0;
        const auto outputFile = kivclient::OutputFile::AtPath(dir.File("out.bin"), kivclient::OutputFileOptions{});
        const std::string before = Pattern(c.before, ++seed);
        ASSERT_TRUE(outputFile->Write(before.data(), before.size())) << c.name;
        expected += before;
        std::vector<std::string> texts;
        for (int run = 0; run < c.runs; ++run) {
            texts.clear();
            std::vector<kivclient::OutputPiece> pieces;
            for (const size_t size : c.pieces) texts.push_back(Pattern(size, ++seed));
            for (const std::string& text : texts) {
                pieces.push_back({text.data(), text.size()});
                expected += text;
            }
            ASSERT_TRUE(outputFile->WritePieces(pieces.data(), pieces.size(), c.threads)) << c.name;
        }
        const std::string after = Pattern(c.after, ++seed);
        ASSERT_TRUE(outputFile->Write(after.data(), after.size())) << c.name;
        expected += after;
        std::string reason;
        ASSERT_TRUE(outputFile->Close(reason)) << c.name << ": " << reason;
        outputFile->Commit();
        const std::vector<uint8_t> written = ReadWholeFile(dir.File("out.bin"));
        ASSERT_EQ(written.size(), expected.size()) << c.name;
        EXPECT_TRUE(std::string(written.begin(), written.end()) == expected) << c.name;
    }
}

}  // namespace
