// The bytes `kivfile events` writes for the bundled samples and the lossy recordings, in every
// form, held by their length and a 64-bit FNV-1a digest: the events table is kept and ordered in
// its own way for speed, and what a user gets must not move by one byte with it. After a
// deliberate change to the table or to a recording, the failure gives the new figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

#include "lossy_recordings.h"
#include "program_run.h"
#include "temp_dir.h"

namespace {

const std::string kExamples = KIV_EXAMPLES_DIR;

// The byte is XORed in before the multiplication; the other order would be FNV-1 and give other
// digests. The product wraps modulo 2^64, as unsigned arithmetic does. Without bytes the result is
// the starting value.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string Hex(uint64_t value)
{
    // Room for "0x", 16 digits and the terminating null. Zero padding keeps the leading zero of a
    // digest such as 0x010c6fbdd40f2888, so a printed value can go into the table below as it
    // stands.
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

TEST(EventTableOutputTest, TheSamplesAndLossyRecordingsGiveTheSameBytesInEveryForm)
{
    TempDir dir;
    auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    VistrelWriter vistrel({true, true});
    vistrel.Header().Samples(JumpyVistrel());
    // Pairs the name used in the cases with the path to read: the samples stay where they are, and
    // the lossy recordings are built and written to the test's folder.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"mirvex_binocular.eyd", kExamples + "/mirvex_binocular.eyd"},
        {"vistrel_scene.csv", kExamples + "/vistrel_scene.csv"},
        {"zaltor_monocular.eyd", kExamples + "/zaltor_monocular.eyd"},
        {"zaltor_binocular.ehd", kExamples + "/zaltor_binocular.ehd"},
        {"lossy_zaltor_binocular.eyd",
         dir.Write("lossy_zaltor_binocular.eyd", text(BuildZaltorFile(LossyZaltor(true)).bytes))},
        {"lossy_mirvex.dat", dir.Write("lossy_mirvex.dat", text(BuildMirvexFile(LossyMirvex()).bytes))},
        {"lossy_vistrel.csv", dir.Write("lossy_vistrel.csv", vistrel.Text())},
    };
    struct Case {
        std::string file;
        std::string form;
        size_t bytes;
        uint64_t digest;
    };
    // Seven files in three forms give 21 cases. A deliberate change in the output needs both the
    // length and the digest of each row it touches.
    const Case cases[] = {
        {"mirvex_binocular.eyd", "csv", 1130, 0x65e6e80a0f9881b9ull},
        {"mirvex_binocular.eyd", "tsv", 1099, 0xe88ac2bf6c02fa4eull},
        {"mirvex_binocular.eyd", "jsonl", 3194, 0x7facfc6c94b0cfaaull},
        {"vistrel_scene.csv", "csv", 230, 0x86d8d3dfe712c1abull},
        {"vistrel_scene.csv", "tsv", 228, 0xd405d3dc5338296cull},
        {"vistrel_scene.csv", "jsonl", 471, 0xb8b581be2471272cull},
        {"zaltor_monocular.eyd", "csv", 481, 0x715494e85d9b5348ull},
        {"zaltor_monocular.eyd", "tsv", 468, 0x806ef3b6687a798bull},
        {"zaltor_monocular.eyd", "jsonl", 1285, 0xfdf3db9a3dde9239ull},
        {"zaltor_binocular.ehd", "csv", 377, 0x628b2a289e4e3b2dull},
        {"zaltor_binocular.ehd", "tsv", 368, 0xeed8a5e700752f5eull},
        {"zaltor_binocular.ehd", "jsonl", 895, 0x2e0ba4e552b386d3ull},
        {"lossy_zaltor_binocular.eyd", "csv", 3017, 0x3885e6955a16b236ull},
        {"lossy_zaltor_binocular.eyd", "tsv", 2956, 0x7c6ab796b03a589bull},
        {"lossy_zaltor_binocular.eyd", "jsonl", 7145, 0xb08f161ff7360c13ull},
        {"lossy_mirvex.dat", "csv", 1400, 0x010c6fbdd40f2888ull},
        {"lossy_mirvex.dat", "tsv", 1366, 0x21ae134e39752b1aull},
        {"lossy_mirvex.dat", "jsonl", 3666, 0x99c523ed5ff3dfc5ull},
        {"lossy_vistrel.csv", "csv", 476, 0x046fd6b0f4af9017ull},
        {"lossy_vistrel.csv", "tsv", 465, 0x82dbc7890462aaacull},
        {"lossy_vistrel.csv", "jsonl", 1124, 0xa7304a6dccbaa530ull},
    };
    for (const Case& c : cases) {
        std::string path;
        // Looks the case's file up by name. A name that files lacks leaves path empty, and the
        // assertion below then stops the test with that name.
        for (const auto& file : files) path = file.first == c.file ? file.second : path;
        ASSERT_FALSE(path.empty()) << c.file;
        // Named by the form alone, so events.csv is written again for each file; the bytes have to
        // be read before the next run.
        const std::string out = dir.File("events." + c.form);
        const ProgramResult run = RunProgram(
            KIVFILE_PROGRAM, {"--module", KIVFILE_MODULE_PATH, "events", path, "--format", c.form, "-o", out},
            {{"KIV_REGISTRY_FILE", dir.File("registry")}});
        // A failed run ends the whole test, as there would be no output to compare, or only one
        // left by an earlier file. The checks of length and digest let the loop go on, so that one
        // run reports every row that differs.
        ASSERT_EQ(run.status, 0) << c.file << " " << c.form << ": " << run.err;
        const std::vector<uint8_t> bytes = ReadWholeFile(out);
        EXPECT_EQ(bytes.size(), c.bytes) << c.file << " " << c.form;
        // Compared as text so that a failure prints both digests in hexadecimal, as the table
        // writes them, and not in decimal.
        EXPECT_EQ(Hex(Fnv1a(bytes)), Hex(c.digest)) << c.file << " " << c.form << ": now " << bytes.size() << " bytes";
    }
}

// Gives an empty text when the file cannot be opened. gzread returns 0 at the end and -1 on an
// error; either ends the loop and leaves what was read so far, so the caller's searches for
// expected words are what show a missing table.
std::string Gunzipped(const std::string& path)
{
    gzFile file = gzopen(path.c_str(), "rb");
    std::string text;
    if (file == nullptr) return text;
    char buffer[4096];
    int got = 0;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    gzclose(file);
    return text;
}

// The BIDS physio events of each eye of a binocular recording list that eye's blinks and none
// of the other's, and every event that belongs to no eye in both.
TEST(EventTableOutputTest, EachEyesPhysioEventsListOnlyItsOwnBlinks)
{
    TempDir dir;
    const std::vector<uint8_t> recording = BuildZaltorFile(LossyZaltor(true)).bytes;
    const std::string path = dir.Write("lossy.eyd", std::string(recording.begin(), recording.end()));
    const ProgramResult run = RunProgram(KIVFILE_PROGRAM,
                                         {"--module", KIVFILE_MODULE_PATH, "bids", path, "--out", dir.File("bids"),
                                          "--subject", "01", "--task", "t", "--segment", "1"},
                                         {{"KIV_REGISTRY_FILE", dir.File("registry")}});
    ASSERT_EQ(run.status, 0) << run.err;
    // The two tables differ in name only by eye1 and eye2; the checks below expect the left eye's
    // blinks in the first and the right eye's in the second.
    const std::string stem = dir.File("bids") + "/sub-01/beh/sub-01_task-t_run-1_recording-";
    const std::string left = Gunzipped(stem + "eye1_physioevents.tsv.gz");
    const std::string right = Gunzipped(stem + "eye2_physioevents.tsv.gz");
    // Every line but the blinks, which differ.
    auto common = [](const std::string& table) {
        std::string kept;
        size_t begin = 0;
        while (begin < table.size()) {
            const size_t end = table.find('\n', begin);
            // The line keeps its newline, so the kept lines join up again unchanged. In "a\nb\n"
            // the first newline is at 1, so the line is the 2 characters from 0, and the next
            // begins at 2.
            const std::string line = table.substr(begin, end - begin + 1);
            // The tabs on both sides make this match a whole field, not the word inside a longer
            // text.
            if (line.find("\tblink\t") == std::string::npos) kept += line;
            begin = end == std::string::npos ? table.size() : end + 1;
        }
        return kept;
    };
    // Shows that there are blinks at all; without it, a table that lost them would still pass the
    // checks for the other eye's.
    EXPECT_NE(left.find("\tblink\t"), std::string::npos);
    EXPECT_NE(left.find("left_pupil_recogn"), std::string::npos);
    EXPECT_EQ(left.find("right_pupil_recogn"), std::string::npos);
    EXPECT_NE(right.find("right_pupil_recogn"), std::string::npos);
    EXPECT_EQ(right.find("left_pupil_recogn"), std::string::npos);
    // Two empty texts would be equal too, so these two checks first make sure that events
    // belonging to no eye are present. The comparison at the end then holds those lines to the
    // same content in the same order.
    EXPECT_NE(common(left).find("\tsegment_start\t"), std::string::npos);
    EXPECT_NE(common(left).find("\tlost\t"), std::string::npos);
    EXPECT_EQ(common(left), common(right));
}

}  // namespace
