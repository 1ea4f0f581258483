// A window read in runs through the bulk read fails at the record a walk through
// ReadDataRecord fails at, whether the failure starts a run or falls inside one, in a segment
// whose fields skip lost ones: the number of a failed record whose run read nothing comes from
// the run before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bulk_runs.h"
#include "kiv_client.h"
#include "kiv_file.h"
#include "kivfile_recordings.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"
#include "utf_conversion.h"

namespace {

// Keeps the last committed value of item 1, the video field of records that carry it.
class LastFieldSink final : public ColumnSink {
public:
    HRESULT Reserve(const VARTYPE* types, size_t items, size_t count, size_t) override
    {
        m_types.assign(types, types + items);
        m_rows.assign(items, std::vector<unsigned char>(count * sizeof(double)));
        return S_OK;
    }
    unsigned char* Rows(size_t item) override { return m_rows[item].data(); }
    void PutText(size_t, size_t, const OLECHAR*, size_t) override {}
    void Commit(size_t rows) override
    {
        if (rows == 0 || m_types.size() < 2 || m_types[1] != VT_I4) return;
        int32_t field = 0;
        std::memcpy(&field, m_rows[1].data() + (rows - 1) * sizeof field, sizeof field);
        last = field;
    }
    std::optional<int64_t> last;

private:
    std::vector<VARTYPE> m_types;
    std::vector<std::vector<unsigned char>> m_rows;
};

kivclient::FailureContext WalkFailure(const std::string& path)
{
    KivClient client;
    kivclient::Recording recording(client.get(), kivutf::ToUtf16(path), {});
    kivclient::RecordWalk walk(recording, {});
    try {
        while (walk.Next()) {
        }
    } catch (const kivclient::Failure& failure) {
        return failure.Context();
    }
    ADD_FAILURE() << "the walk read past the damaged record";
    return {};
}

kivclient::FailureContext RunsFailure(const std::string& path, size_t runRecords)
{
    KivClient client;
    kivclient::Recording recording(client.get(), kivutf::ToUtf16(path), {});
    kivclient::SegmentCursor cursor(recording, {});
    LastFieldSink sink;
    const auto readRun = [&](const RecordRun& run) {
        kivclient::RunRead result;
        sink.last.reset();
        result.hr = client.object().ReadRecords(run, sink, &result.read, &result.failure);
        result.lastField = sink.last;
        return result;
    };
    try {
        kivclient::ReadInRuns(recording, cursor, 1, runRecords, readRun);
    } catch (const kivclient::Failure& failure) {
        return failure.Context();
    }
    ADD_FAILURE() << "the runs read past the damaged record (" << runRecords << " at a time)";
    return {};
}

TEST(BulkRunsTest, AFailedRunNamesTheRecordAWalkNames)
{
    TempDir dir;
    // Two fields are lost before the eleventh record, so from there a record's field is two
    // above its place; the thirteenth block of segment 2 has no record mark.
    MirvexPlan plan = LongMirvex(2, 30);
    plan.segments[1].records[12].mark = 0x17;
    const std::string path = dir.Write("unmarked.dat", BuildMirvexFile(plan).bytes);
    const kivclient::FailureContext walk = WalkFailure(path);
    ASSERT_EQ(walk.operation, "ReadDataRecord");
    ASSERT_EQ(walk.segment, 2);
    // Runs of 12 end right before the damaged record, runs of 5 meet it inside one.
    for (size_t runRecords : {size_t{12}, size_t{5}, size_t{1000}}) {
        const kivclient::FailureContext runs = RunsFailure(path, runRecords);
        EXPECT_EQ(runs.operation, walk.operation) << runRecords;
        EXPECT_EQ(runs.segment, walk.segment) << runRecords;
        EXPECT_EQ(runs.record, walk.record) << runRecords;
        EXPECT_EQ(runs.hresult, walk.hresult) << runRecords;
        EXPECT_TRUE(runs.reason == walk.reason) << runRecords;
    }
}

}  // namespace
