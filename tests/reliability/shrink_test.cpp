// Files that become shorter while they are open (a recording cut by another program, a copy
// still being written over): the readers read on demand, so searches and reads meet the cut,
// and each failing read answers as its format's reads do: a Vistrel read that finds no line
// leaves the last-error text as it was, a Mirvex read past the end reads a zero byte and says
// the record has an illegal format. The bulk read meets the cut the same way and tells the
// client layer why beside its result.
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

const char kIllegalFormat[] = "Error reading the record: illegal file format";

// Runs calls on an open file. Before each read a failing segment query leaves a text of its
// own, so that what the read does to the text shows: replaced, or left as it was.
class TextWatch {
public:
    explicit TextWatch(KivClient& client) : m_client(client)
    {
        Plant();
        planted = m_client.TakeLastError();
    }
    // Leaves the text of the failing query.
    void Plant()
    {
        m_client.TakeLastError();
        EXPECT_EQ(m_client.Segment(99).hr, E_FAIL);
    }
    // One read; *text is the last-error text after it (the planted one where it left the text).
    HRESULT Read(std::string* text)
    {
        Plant();
        const HRESULT hr = m_client.Read().hr;
        *text = m_client.TakeLastError();
        return hr;
    }

    std::string planted;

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
    // The text a read that meets the cut leaves; null: the text stays as it was.
    const char* readText;
    // Why the bulk read says it stopped, at the first record it could not take.
    RunStop bulkStop;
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
    // A cut inside a line leaves a line too short to be a data line at the record's place:
    // ReadDataRecord reads it as the next line, the bulk read stops before it.
    const RunStop end = RunStop::FileEnd;
    cases.push_back({"Vistrel, cut to nothing", "scene.csv", Bytes(csv), 0, kRecords, 1, {}, nullptr, end});
    cases.push_back({"Vistrel, cut behind the header line", "scene.csv", Bytes(csv), lineStart(1), kRecords, 1, {},
                     nullptr, end});
    cases.push_back({"Vistrel, cut at a line", "scene.csv", Bytes(csv), lineStart(4000), kRecords, 4000, {}, nullptr,
                     end});
    cases.push_back({"Vistrel, cut inside a line", "scene.csv", Bytes(csv), lineStart(4000) + 7, kRecords, 4001, {},
                     nullptr, RunStop::NotADataLine});

    MirvexPlan plan = MonocularRecording();
    const MirvexRecord pattern = plan.segments[0].records[1];
    plan.segments[0].records.assign(kRecords, pattern);
    const MirvexFile mirvex = BuildMirvexFile(plan);
    const auto block = [&](size_t segment, LONG record) {
        return mirvex.layout.records.at(segment).at(static_cast<size_t>(record) - 1);
    };
    // Every Mirvex failure has its text, so the bulk read adds nothing to it.
    const RunStop none = RunStop::None;
    cases.push_back({"Mirvex, cut to nothing", "run.dat", mirvex.bytes, 0, kRecords, 1, {2}, kIllegalFormat, none});
    cases.push_back({"Mirvex, cut behind the header", "run.dat", mirvex.bytes, mirvex.layout.firstRecord, kRecords, 1,
                     {2}, kIllegalFormat, none});
    cases.push_back({"Mirvex, cut at a block", "run.dat", mirvex.bytes, block(0, 4000), kRecords, 4000, {2},
                     kIllegalFormat, none});
    // The bytes of a cut block that are gone read as 0, as those of a block that a file ends in.
    cases.push_back({"Mirvex, cut inside a block", "run.dat", mirvex.bytes, block(0, 4000) + 3, kRecords, 4001, {2},
                     kIllegalFormat, none});
    cases.push_back({"Mirvex, cut at the last segment", "run.dat", mirvex.bytes, block(1, 1), kRecords, kRecords + 1,
                     {2}, kIllegalFormat, none});
    return cases;
}

TEST(ShrinkingFile, ReadsMeetTheCutAsTheirFormatsReadsDo)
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

        TextWatch watch(client);
        const std::string expected = c.readText != nullptr ? c.readText : watch.planted;
        // Reading segment 1 in turn from its start: the records before the cut may still come
        // from what the reader holds; the first read that fails meets the cut.
        ASSERT_EQ(client->FindRecord(1, 1), S_OK);
        LONG read = 0;
        std::string text;
        while (read <= c.records && SUCCEEDED(watch.Read(&text))) ++read;
        EXPECT_LE(read, c.records);
        EXPECT_EQ(text, expected) << "after " << read << " records";
        // Reading on after the failure fails again, in the same way.
        EXPECT_EQ(watch.Read(&text), E_FAIL);
        EXPECT_EQ(text, expected) << "reading on";

        // Searches are answered from what the open read; the reads behind them meet the cut.
        for (LONG record : {c.firstCutRecord, (c.firstCutRecord + c.records) / 2, c.records}) {
            if (record < c.firstCutRecord || record > c.records) continue;
            ASSERT_EQ(client->FindRecord(1, record), S_OK);
            EXPECT_EQ(watch.Read(&text), E_FAIL) << "record " << record;
            EXPECT_EQ(text, expected) << "record " << record;
        }
        for (LONG segment : c.otherSegments) {
            ASSERT_EQ(client->FindRecord(segment, 1), S_OK);
            EXPECT_EQ(watch.Read(&text), E_FAIL) << "segment " << segment;
            EXPECT_EQ(text, expected) << "segment " << segment;
        }

        // The bulk read of in-process clients (the Python package) meets the cut the same way,
        // and tells why beside its result.
        DroppingSink sink;
        RecordRun run;
        run.count = static_cast<size_t>(c.records);
        size_t bulkRead = 0;
        RunFailure failure;
        watch.Plant();
        const HRESULT bulkHr = client.object().ReadRecords(run, sink, &bulkRead, &failure);
        const std::string bulkText = client.TakeLastError();
        EXPECT_EQ(bulkRead, sink.committed);
        if (c.firstCutRecord <= c.records) {
            EXPECT_EQ(bulkHr, E_FAIL);
            EXPECT_EQ(bulkText, expected);
            EXPECT_EQ(failure.stop, c.bulkStop);
            EXPECT_LT(bulkRead, static_cast<size_t>(c.firstCutRecord));
        } else {
            EXPECT_EQ(bulkHr, S_OK);
            EXPECT_EQ(bulkRead, static_cast<size_t>(c.records));
        }
    }
}

}  // namespace
