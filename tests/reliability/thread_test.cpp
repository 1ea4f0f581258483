// Several threads, each with its own file object as apartment threading allows, open and
// read different files while failures in other threads replace and take the shared
// last-error text. Run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv_client.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_recordings.h"

namespace {

struct Reading {
    OpenResult open;
    std::vector<std::vector<std::string>> records;
};

Reading ReadAll(const std::string& path)
{
    Reading reading;
    KivClient client;
    reading.open = client.Open(path);
    if (reading.open.hr != S_OK) return reading;
    // A Zaltor read past a segment's end keeps succeeding, so read what the segments hold.
    LONG total = 0;
    for (LONG s = 1; s <= reading.open.segmentCount; ++s) total += client.Segment(s).numberDataRecords;
    // An EYEDAT file has no current record until the first search.
    client->FindRecord(1, 1);
    for (LONG i = 0; i < total; ++i) {
        ReadResult read = client.Read();
        if (read.hr != S_OK) break;
        reading.records.push_back(std::move(read.values));
    }
    return reading;
}

TEST(Threads, ReadersAndFailuresShareTheModuleSafely)
{
    TempDir dir;
    std::vector<std::string> files;
    files.push_back(dir.Write("mono.dat", BuildMirvexFile(MonocularRecording()).bytes));
    files.push_back(dir.Write("bino.dat", BuildMirvexFile(BinocularRecording()).bytes));
    VistrelLayout layout;
    layout.mouseColumns = true;
    files.push_back(dir.Write("scene.csv", VistrelWriter(layout).Header().Samples(VistrelWriter::Recording(300, 1)).Text()));
    files.push_back(dir.Write("mono.eyd", BuildZaltorFile(ZaltorRecording(false)).bytes));
    files.push_back(dir.Write("bino.ehd", BuildZaltorFile(ZaltorRecording(true)).bytes));
    const std::string missing = dir.File("missing.dat");
    const std::string tooShort = dir.Write("short.dat", std::string(40, 'x'));

    std::vector<Reading> expected;
    for (const std::string& file : files) {
        expected.push_back(ReadAll(file));
        ASSERT_EQ(expected.back().open.hr, S_OK) << file;
        ASSERT_FALSE(expected.back().records.empty()) << file;
    }
    // Every text another thread can leave: the two refusals, and whatever reading each file
    // to its end leaves behind (taken here, one thread at a time).
    std::set<std::string> messages = {"Cannot open the file. Make sure it exists", "Error: file is too short"};
    for (const std::string& file : files) {
        ReadAll(file);
        KivClient client;
        messages.insert(client.TakeLastError());
    }

    std::atomic<int> mismatches{0};
    std::atomic<int> brokenTexts{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < files.size() * 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const size_t which = (t + static_cast<size_t>(round)) % files.size();
                const Reading reading = ReadAll(files[which]);
                if (reading.open.items != expected[which].open.items || reading.records != expected[which].records) {
                    ++mismatches;
                }
                KivClient failing;
                failing.Open(round % 2 == 0 ? missing : tooShort);
                const std::string text = failing.TakeLastError();
                // Another thread may have taken or replaced it; what arrives is whole.
                if (text != "<null>" && text != "" && messages.count(text) == 0) ++brokenTexts;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(brokenTexts.load(), 0);
}

}  // namespace
