// The gzip sink against zlib's inflate: whatever the sizes of the writes, the file is gzip
// (one member per piece the sink compressed) that reads back to the bytes written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output_sink.h"
#include "temp_dir.h"

namespace {

// Every member of the gzip bytes, inflated one after the other; fails on anything that is not
// a sound member, including bytes left over after the last.
std::string InflateMembers(const std::vector<uint8_t>& gz, int* members)
{
    std::string out;
    *members = 0;
    size_t at = 0;
    while (at < gz.size()) {
        z_stream stream{};
        EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
        stream.next_in = const_cast<Bytef*>(gz.data() + at);
        stream.avail_in = static_cast<uInt>(gz.size() - at);
        int result = Z_OK;
        char buffer[65536];
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        EXPECT_EQ(result, Z_STREAM_END) << "member " << *members << " at byte " << at;
        at = gz.size() - stream.avail_in;
        inflateEnd(&stream);
        ++*members;
        if (result != Z_STREAM_END) break;
    }
    return out;
}

// Text of lines of numbers, as the exports write them, some repetition and some not.
std::string Lines(size_t bytes)
{
    std::string text;
    for (unsigned i = 0; text.size() < bytes; ++i) text += std::to_string(i * 2654435761u) + "\t" + std::to_string(i % 97) + "\n";
    text.resize(bytes);
    return text;
}

TEST(GzipSink, ReadsBackToTheBytesWrittenWhateverTheWriteSizes)
{
    struct Case {
        const char* name;
        size_t bytes;
        size_t write;  // bytes per Write call
    };
    const Case cases[] = {
        {"nothing", 0, 1},
        {"one short line", 20, 20},
        {"byte by byte past a piece", (1u << 20) + 3, 1},
        {"one write of several pieces", 3u * (1u << 20) + 12345, 3u * (1u << 20) + 12345},
        {"writes that straddle pieces", 5u * (1u << 20) / 2, 65537},
        {"exactly one piece", 1u << 20, 4096},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string text = Lines(c.bytes);
        const std::string path = dir.File("out.gz");
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        {
            const auto sink = kivclient::MakeGzipSink(out);
            for (size_t at = 0; at < text.size(); at += c.write) {
                ASSERT_TRUE(sink->Write(text.data() + at, std::min(c.write, text.size() - at))) << c.name;
            }
            ASSERT_TRUE(sink->Finish()) << c.name;
        }
        std::fclose(out);
        const std::vector<uint8_t> gz = ReadWholeFile(path);
        int members = 0;
        EXPECT_EQ(InflateMembers(gz, &members), text) << c.name;
        EXPECT_GE(members, 1) << c.name;
        // Compressed, not stored: the text repeats enough for deflate to halve it.
        if (c.bytes > 1000) {
            EXPECT_LT(gz.size(), c.bytes / 2) << c.name;
        }
    }
}

TEST(GzipSink, ReportsAFailedOutput)
{
    // /dev/full takes the open and fails every write.
    std::FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    const std::string text = Lines(3u << 20);
    const auto sink = kivclient::MakeGzipSink(out);
    sink->Write(text.data(), text.size());
    EXPECT_FALSE(sink->Finish());
    std::fclose(out);
}

}  // namespace
