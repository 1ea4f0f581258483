// ReadRecordRun must give what ReadRecordInto gives record by record: on long recordings read
// through several fills of the read-ahead buffer, from the start and from a search, with a
// limit on the fields, in both time formats, and on files damaged in the places a run looks at.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "mirvex_fixture_writer.h"
#include "reader_mirvex_format.h"
#include "record_run_reads.h"
#include "temp_dir.h"
#include "time_format.h"

namespace {

// Two segments with losses; the first holds more blocks than one fill of the read-ahead
// buffer, so its ends cut blocks.
MirvexPlan LongRecording(MirvexPlan plan, size_t firstRecords)
{
    const MirvexSegment model = plan.segments.front();
    plan.segments.clear();
    plan.overtimes.clear();
    for (int s = 0; s < 2; ++s) {
        MirvexSegment segment = model;
        segment.startTime = 600 * s + 17;
        segment.records.clear();
        const size_t count = s == 0 ? firstRecords : 300;
        for (size_t i = 0; i < count; ++i) {
            MirvexRecord record = model.records[i % model.records.size()];
            record.status = static_cast<uint8_t>(i * 37);
            record.values[0] = (i % 97 == 5) ? static_cast<double>(i % 4 + 1) : 0.0;
            segment.records.push_back(record);
        }
        segment.stopTime = segment.startTime + static_cast<int32_t>(count) + 40;
        plan.segments.push_back(segment);
    }
    return plan;
}

struct Start {
    LONG segment = 0;  // 0: from the open
    LONG field = 0;
};

class MirvexRunTest : public ::testing::Test {
protected:
    void TearDown() override { g_useNewTimeFormat.store(false); }

    // Opens path twice and reads it both ways from start; every difference fails the test.
    void ExpectRunsAgree(const std::string& path, const Start& start, int32_t lastField, const std::string& what)
    {
        RecordReads reads[2];
        for (int way = 0; way < 2; ++way) {
            ReaderMirvexFormat reader;
            if (!OpenForReading(reader, path)) return;  // a damaged file that does not open
            if (start.segment > 0) {
                ASSERT_EQ(reader.FindRecord(start.segment, start.field), S_OK) << what;
            }
            reads[way] = way == 0 ? ReadByRecords(reader, 100000, lastField) : ReadByRuns(reader, 100000, lastField);
        }
        EXPECT_EQ(FirstDifference(reads[0], reads[1]), "") << what;
        last = reads[0];
    }

    TempDir dir;
    RecordReads last;
};

TEST_F(MirvexRunTest, RunsGiveWhatRecordReadsGive)
{
    struct Recording {
        std::string name;
        MirvexPlan plan;
    };
    const std::vector<Recording> recordings = {{"monocular", LongRecording(MonocularRecording(), 2500)},
                                               {"binocular", LongRecording(BinocularRecording(), 1500)}};
    const std::vector<Start> starts = {{}, {1, 1}, {1, 1200}, {2, 150}};
    for (const Recording& recording : recordings) {
        const std::string path = dir.Write(recording.name + ".eyd", BuildMirvexFile(recording.plan).bytes);
        for (bool newTimeFormat : {false, true}) {
            g_useNewTimeFormat.store(newTimeFormat);
            for (const Start& start : starts) {
                for (int32_t lastField : {INT32_MAX, 1300, 0}) {
                    const std::string what = recording.name + (newTimeFormat ? " new" : " old") + " from " +
                                             std::to_string(start.segment) + "/" + std::to_string(start.field) +
                                             " to field " + std::to_string(lastField);
                    ExpectRunsAgree(path, start, lastField, what);
                }
            }
        }
        // Read whole, both segments come out and the reads end behind the last one.
        g_useNewTimeFormat.store(true);
        ExpectRunsAgree(path, {}, INT32_MAX, recording.name);
        EXPECT_EQ(last.records.size(), recording.plan.segments[0].records.size() + 300) << recording.name;
        EXPECT_EQ(last.end, E_FAIL) << recording.name;
    }
}

TEST_F(MirvexRunTest, RunsAgreeOnDamagedFiles)
{
    const MirvexPlan plan = LongRecording(MonocularRecording(), 2200);
    const MirvexFile sound = BuildMirvexFile(plan);
    struct Damage {
        std::string name;
        std::function<void(std::vector<uint8_t>&, size_t block)> apply;
    };
    // The mark byte and the lost-field count are what a run reads before it takes a block.
    const std::vector<Damage> damages = {
        {"segment end mark", [](std::vector<uint8_t>& b, size_t at) { b[at] = 0xFE; }},
        {"directory mark", [](std::vector<uint8_t>& b, size_t at) { b[at] = 0xFB; }},
        {"no mark", [](std::vector<uint8_t>& b, size_t at) { b[at] = 0x00; }},
        {"most lost fields", [](std::vector<uint8_t>& b, size_t at) { b[at + 2] = b[at + 3] = 0xFF; }},
    };
    g_useNewTimeFormat.store(true);
    size_t opened = 0;
    for (size_t block = 0; block < sound.layout.records[0].size(); block += 53) {
        for (const Damage& damage : damages) {
            std::vector<uint8_t> bytes = sound.bytes;
            damage.apply(bytes, sound.layout.records[0][block]);
            const std::string path = dir.Write("damaged.eyd", bytes);
            const std::string what = damage.name + " at block " + std::to_string(block);
            ExpectRunsAgree(path, {}, INT32_MAX, what);
            ExpectRunsAgree(path, {1, 40}, 2000, what + ", from a search");
            ++opened;
        }
    }
    // A directory that counts more records than the segment holds lets the reads run on
    // into its end block and the next segment's blocks; one that counts fewer ends them
    // behind the block after the last record it counts.
    for (int32_t extra : {1, 2, 150, -1, -2, -150}) {
        MirvexPlan miscounted = plan;
        miscounted.segments[0].numberDataRecords = static_cast<int32_t>(plan.segments[0].records.size()) + extra;
        const std::string path = dir.Write("miscounted.eyd", BuildMirvexFile(miscounted).bytes);
        const std::string what = "counted " + std::to_string(extra) + " off";
        ExpectRunsAgree(path, {}, INT32_MAX, what);
        ExpectRunsAgree(path, {1, 1900}, INT32_MAX, what + ", from a search");
    }
    EXPECT_GT(opened, 0u);
}

}  // namespace
