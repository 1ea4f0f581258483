// Record blocks that the end of the file cuts, and files that shrink while they are open, so
// that the read-ahead buffer cannot be filled: every way of reading (ReadWays) gives the same
// records and ends the same way, and a cut block reads as the same block with zeros for the
// bytes the file does not hold.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "mirvex_fixture_writer.h"
#include "reader_mirvex_format.h"
#include "record_run_reads.h"
#include "temp_dir.h"
#include "time_format.h"

namespace {

// A monocular recording whose first segment holds records enough for several fills of the
// read-ahead buffer, with a loss now and then.
MirvexPlan LongRecording(size_t records)
{
    MirvexPlan plan = MonocularRecording();
    MirvexSegment& first = plan.segments.front();
    const std::vector<MirvexRecord> model = first.records;
    first.records.clear();
    for (size_t i = 0; i < records; ++i) {
        MirvexRecord record = model[i % model.size()];
        record.status = static_cast<uint8_t>(i * 29);
        record.values[0] = i % 211 == 7 ? 2.0 : 0.0;
        first.records.push_back(record);
    }
    first.stopTime = first.startTime + static_cast<int32_t>(records) + 60;
    plan.overtimes.clear();
    return plan;
}

// Every record from the open on (or from FindRecord(segment, 1)), read in each way.
std::vector<RecordReads> ReadEachWay(const std::vector<std::string>& paths, LONG segment)
{
    std::vector<RecordReads> reads;
    for (size_t i = 0; i < ReadWays().size(); ++i) {
        ReaderMirvexFormat reader;
        EXPECT_TRUE(OpenForReading(reader, paths[i % paths.size()])) << ReadWays()[i].name;
        if (segment > 0) {
            EXPECT_EQ(reader.FindRecord(segment, 1), S_OK) << ReadWays()[i].name;
        }
        reads.push_back(ReadWays()[i].read(reader, 100000, INT32_MAX));
    }
    return reads;
}

void ExpectAllAgree(const std::vector<RecordReads>& reads, const std::string& what)
{
    for (size_t i = 1; i < reads.size(); ++i) {
        EXPECT_EQ(FirstDifference(reads[0], reads[i]), "") << what << ": " << ReadWays()[i].name;
    }
}

class MirvexCutBlockTest : public ::testing::Test {
protected:
    void TearDown() override { g_useNewTimeFormat.store(false); }
    TempDir dir;
};

// The last segment is made to lie behind the end of the recording: some whole blocks, then one
// block cut after `cut` bytes by the end of the file.
TEST_F(MirvexCutBlockTest, ValuesTheFileDoesNotHoldReadAsZero)
{
    const MirvexPlan sound = LongRecording(40);
    const MirvexFile model = BuildMirvexFile(sound);
    const size_t recordSize = model.layout.recordSize;
    ASSERT_GT(recordSize, 4u);
    const std::vector<size_t>& blocks = model.layout.records[0];
    for (bool newTimeFormat : {false, true}) {
        g_useNewTimeFormat.store(newTimeFormat);
        for (size_t whole : {0, 3, 39}) {
            for (size_t cut = 1; cut < recordSize; ++cut) {
                const std::string what = std::to_string(whole) + " whole blocks, then " + std::to_string(cut) +
                                         " bytes of one" + (newTimeFormat ? ", new time format" : "");
                // The directory entries keep their size, so the file's length is known first.
                MirvexPlan plan = sound;
                plan.segments.back().firstRecordAddress = static_cast<int32_t>(model.bytes.size());
                plan.segments.back().numberDataRecords = static_cast<int32_t>(whole + 1);
                std::vector<uint8_t> bytes = BuildMirvexFile(plan).bytes;
                ASSERT_EQ(bytes.size(), model.bytes.size());
                for (size_t b = 0; b <= whole; ++b) {
                    const size_t from = blocks[(b * 7) % blocks.size()];
                    const size_t length = b < whole ? recordSize : cut;
                    bytes.insert(bytes.end(), model.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                 model.bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
                }
                std::vector<uint8_t> padded = bytes;
                padded.resize(bytes.size() + recordSize - cut, 0);
                const std::string cutPath = dir.Write("cut.eyd", bytes);
                const std::vector<RecordReads> reads = ReadEachWay({cutPath}, 2);
                ExpectAllAgree(reads, what);
                ASSERT_EQ(reads[0].records.size(), whole + 1) << what;
                // The block padded with zeros gives the same records.
                const RecordReads full = ReadEachWay({dir.Write("padded.eyd", padded)}, 2)[0];
                EXPECT_EQ(full.records, reads[0].records) << what;
            }
        }
    }
}

// Each way reads its own copy of the file; after `before` records the copy is cut to `size`
// bytes, so that the reader's length no longer holds and the read-ahead buffer gets less than
// it asks for, or nothing.
TEST_F(MirvexCutBlockTest, AFileThatShrinksWhileOpenReadsAlikeEveryWay)
{
    const MirvexFile model = BuildMirvexFile(LongRecording(3000));
    const size_t recordSize = model.layout.recordSize;
    const size_t first = model.layout.records[0].front();
    const size_t total = model.layout.records[0].size() + model.layout.records[1].size();
    // Ends inside the first block, behind the first jump fill (4 KB), on and off the edge of a
    // full fill (64 KB), and far on.
    const size_t fill = 64 * 1024;
    const std::vector<size_t> sizes = {first + 1,
                                       first + recordSize / 2,
                                       first + 4096,
                                       first + 4096 + fill,
                                       first + 4096 + fill - 1,
                                       first + 4096 + fill + 1,
                                       first + 2500 * recordSize,
                                       first + 2500 * recordSize + 3};
    for (size_t size : sizes) {
        for (size_t before : {size_t{0}, size_t{20}, size_t{400}}) {
            const std::string what = "cut to " + std::to_string(size) + " bytes after " + std::to_string(before) +
                                     " records";
            std::vector<RecordReads> reads;
            for (size_t w = 0; w < ReadWays().size(); ++w) {
                const std::string path = dir.Write("way" + std::to_string(w) + ".eyd", model.bytes);
                ReaderMirvexFormat reader;
                ASSERT_TRUE(OpenForReading(reader, path)) << what;
                RecordReads read = ReadWays()[w].read(reader, before, INT32_MAX);
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << what;
                const RecordReads rest = ReadWays()[w].read(reader, 100000, INT32_MAX);
                read.records.insert(read.records.end(), rest.records.begin(), rest.records.end());
                read.end = rest.end;
                read.endText = rest.endText;
                reads.push_back(read);
            }
            ExpectAllAgree(reads, what);
            // The cut ends the reads early, with a failure.
            EXPECT_LT(reads[0].records.size(), total) << what;
            EXPECT_EQ(reads[0].end, E_FAIL) << what;
        }
    }
}

}  // namespace
