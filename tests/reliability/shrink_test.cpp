// Files that become shorter while they are open (a recording cut by another program, a copy
// still being written over): the readers read on demand, so searches and reads meet the cut,
// and every call that fails gives its reason.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "bulk_read.h"
#include "kiv_client.h"
#include "kiv_file.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"

namespace {

const char kShorter[] = "Error reading the record: the file is shorter than when it was opened";

// Runs calls on an open file and keeps every failure that came without a reason.
class ReasonChecker {
public:
    explicit ReasonChecker(KivClient& client) : m_client(client) {}

    // The call's result; a failure must leave a text, which is returned in *reason.
    HRESULT Check(const std::string& call, HRESULT hr, std::string* reason = nullptr)
    {
        const std::string text = hr == E_FAIL ? m_client.TakeLastError() : std::string();
        if (hr == E_FAIL && (text.empty() || text == "<null>")) silent.push_back(call);
        if (reason != nullptr) *reason = text;
        return hr;
    }
    ReadResult Read(const std::string& call, std::string* reason = nullptr)
    {
        m_client.TakeLastError();
        ReadResult read = m_client.Read();
        Check(call, read.hr, reason);
        return read;
    }
    HRESULT Find(LONG segment, LONG field)
    {
        m_client.TakeLastError();
        return Check("FindRecord(" + std::to_string(segment) + ", " + std::to_string(field) + ")",
                     m_client->FindRecord(segment, field));
    }

    std::vector<std::string> silent;

private:
    KivClient& m_client;
};

// A sink that keeps nothing: the bulk read is run for its result and its reason.
class DroppingSink final : public ColumnSink {
public:
    HRESULT Reserve(const VARTYPE*, size_t items, size_t count, size_t) override
    {
        m_rows.assign(items, std::vector<unsigned char>(count * sizeof(double)));
        return S_OK;
    }
    unsigned char* Rows(size_t item) override { return m_rows[item].data(); }
    void PutText(size_t, size_t, const OLECHAR*, size_t) override {}
    void Commit(size_t rows) override { committed += rows; }
    size_t committed = 0;

private:
    std::vector<std::vector<unsigned char>> m_rows;
};

struct ShrinkCase {
    std::string what;
    std::string name;
    std::vector<uint8_t> bytes;
    size_t cut;             // the file's length after the cut
    LONG records;           // records of segment 1
    LONG firstCutRecord;    // the first record of segment 1 that the cut removes whole
    std::vector<LONG> otherSegments;  // segments behind the cut, each read from its record 1
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Enough records that reading meets the cut beyond what the readers hold in their buffers.
constexpr int kRecords = 6000;

std::vector<ShrinkCase> Cases()
{
    std::vector<ShrinkCase> cases;

    const std::string csv = VistrelWriter().Header().Samples(VistrelWriter::Recording(kRecords, 100)).Text();
    // Offsets of the data lines (line 0 is the header).
    std::vector<size_t> lines;
    for (size_t at = csv.find('\n'); at != std::string::npos && at + 1 < csv.size(); at = csv.find('\n', at + 1))
        lines.push_back(at + 1);
    const auto lineStart = [&](LONG record) { return lines.at(static_cast<size_t>(record) - 1); };
    cases.push_back({"Vistrel, cut to nothing", "scene.csv", Bytes(csv), 0, kRecords, 1, {}});
    cases.push_back({"Vistrel, cut behind the header line", "scene.csv", Bytes(csv), lineStart(1), kRecords, 1, {}});
    cases.push_back({"Vistrel, cut at a line", "scene.csv", Bytes(csv), lineStart(4000), kRecords, 4000, {}});
    cases.push_back({"Vistrel, cut inside a line", "scene.csv", Bytes(csv), lineStart(4000) + 7, kRecords, 4001, {}});

    MirvexPlan plan = MonocularRecording();
    const MirvexRecord pattern = plan.segments[0].records[1];
    plan.segments[0].records.assign(kRecords, pattern);
    const MirvexFile mirvex = BuildMirvexFile(plan);
    const auto block = [&](size_t segment, LONG record) {
        return mirvex.layout.records.at(segment).at(static_cast<size_t>(record) - 1);
    };
    cases.push_back({"Mirvex, cut to nothing", "run.dat", mirvex.bytes, 0, kRecords, 1, {2}});
    cases.push_back({"Mirvex, cut behind the header", "run.dat", mirvex.bytes, mirvex.layout.firstRecord, kRecords, 1,
                     {2}});
    cases.push_back({"Mirvex, cut at a block", "run.dat", mirvex.bytes, block(0, 4000), kRecords, 4000, {2}});
    // The bytes of a cut block that are gone read as 0, as those of a block that a file ends in.
    cases.push_back({"Mirvex, cut inside a block", "run.dat", mirvex.bytes, block(0, 4000) + 3, kRecords, 4001, {2}});
    cases.push_back({"Mirvex, cut at the last segment", "run.dat", mirvex.bytes, block(1, 1), kRecords, kRecords + 1,
                     {2}});
    return cases;
}

TEST(ShrinkingFile, EveryFailingCallGivesItsReason)
{
    for (const ShrinkCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.Write(c.name, c.bytes);
        KivClient client;
        ASSERT_EQ(client.Open(path).hr, S_OK) << client.TakeLastError();
        // A first record is read before the cut, so that the readers hold some of the file.
        ASSERT_EQ(client.Read().hr, S_OK);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cut)), 0);

        ReasonChecker check(client);
        // Reading segment 1 in turn from its start: the records before the cut may still come
        // from what the reader holds; the first read that fails names the cut.
        ASSERT_EQ(check.Find(1, 1), S_OK);
        LONG read = 0;
        std::string reason;
        while (read <= c.records && SUCCEEDED(check.Read("ReadDataRecord in turn", &reason).hr)) ++read;
        EXPECT_LE(read, c.records);
        EXPECT_EQ(reason, kShorter) << "after " << read << " records";
        // Reading on after the failure fails again, again with its reason.
        check.Read("ReadDataRecord after a failed read");
        check.Read("ReadDataRecord after a failed read");

        // Searches are answered from what the open read; the reads behind them meet the cut.
        for (LONG record : {c.firstCutRecord, (c.firstCutRecord + c.records) / 2, c.records}) {
            if (record < c.firstCutRecord || record > c.records) continue;
            ASSERT_EQ(check.Find(1, record), S_OK);
            EXPECT_EQ(check.Read("ReadDataRecord of record " + std::to_string(record), &reason).hr, E_FAIL);
            EXPECT_EQ(reason, kShorter) << "record " << record;
        }
        for (LONG segment : c.otherSegments) {
            ASSERT_EQ(check.Find(segment, 1), S_OK);
            EXPECT_EQ(check.Read("ReadDataRecord of segment " + std::to_string(segment), &reason).hr, E_FAIL);
            EXPECT_EQ(reason, kShorter) << "segment " << segment;
        }
        LONG field = 0;
        client.TakeLastError();
        check.Check("FindRecordByTime", client->FindRecordByTime(1, 1000000, &field));
        check.Read("ReadDataRecord after FindRecordByTime");

        // The bulk read of in-process clients (the Python package) meets the cut the same way.
        BulkRecordReader* bulk = static_cast<CKIVFile*>(client.get())->OpenBulkReader();
        ASSERT_NE(bulk, nullptr);
        DroppingSink sink;
        RecordRun run;
        run.count = static_cast<size_t>(c.records);
        size_t bulkRead = 0;
        client.TakeLastError();
        const HRESULT bulkHr = check.Check("bulk read of segment 1", bulk->ReadRecords(run, sink, &bulkRead), &reason);
        EXPECT_EQ(bulkRead, sink.committed);
        if (c.firstCutRecord <= c.records) {
            EXPECT_EQ(bulkHr, E_FAIL);
            EXPECT_EQ(reason, kShorter);
            EXPECT_LT(bulkRead, static_cast<size_t>(c.firstCutRecord));
        } else {
            EXPECT_EQ(bulkHr, S_OK);
            EXPECT_EQ(bulkRead, static_cast<size_t>(c.records));
        }
        EXPECT_EQ(check.silent, std::vector<std::string>{});
    }
}

}  // namespace
