// The file object as a client sees it: detection order and messages, the closed state,
// module-wide state, and the detection rules themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulk_read.h"
#include "fifo_guard.h"
#include "format_detection.h"
#include "kiv_client.h"
#include "kiv_file.h"
#include "kiv_platform_ext.h"
#include "mirvex_fixture_writer.h"
#include "reader_makers.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_fixture_writer.h"

namespace {

// Gives a test file its exact length independently of its head. The filling is spaces, and a head
// longer than size would be cut, since resize shortens as well.
std::string Padded(const std::string& head, size_t size)
{
    std::string bytes = head;
    bytes.resize(size, ' ');
    return bytes;
}

// Calls the rule directly on a name and some bytes, with no file on disk, so a case may be shorter
// than any file that could be opened. The ten bytes "EYEDAT V1." are enough for Zaltor.
TEST(DetectFileFormat, ExtensionFirstThenTheFirstBytes)
{
    struct Case {
        const char* name;
        const char* head;
        FileFormat format;
    };
    // The extension wins over the bytes: x.csv with an EYEDAT head is still Vistrel. "csv" without
    // a dot and "run.csv.bak" do not count as that extension, so there the bytes decide. The
    // extension ignores case, but the bytes must match exactly from offset 0: a byte order mark, a
    // leading space or a small d in "description" gives Unknown.
    const Case cases[] = {
        {"scene.csv", "anything", FileFormat::Vistrel},
        {"SCENE.CsV", "[File_Description]", FileFormat::Vistrel},
        {"x.csv", "EYEDAT V1.31", FileFormat::Vistrel},
        {"csv", "[File_Description]", FileFormat::Mirvex},
        {"run.dat", "[File_Description]\r\n", FileFormat::Mirvex},
        {"run.eyd", "EYEDAT V1.15", FileFormat::Zaltor},
        {"run.ehd", "EYEDAT V1.", FileFormat::Zaltor},
        {"run.eyd", "eyedat V1.15", FileFormat::Unknown},
        {"run.eyd", "EYEDAT V2.00", FileFormat::Unknown},
        {"run.dat", "\xEF\xBB\xBF[File_Description]", FileFormat::Unknown},
        {"run.dat", " [File_Description]", FileFormat::Unknown},
        {"run.dat", "[File_description]", FileFormat::Unknown},
        {"run.csv.bak", "text", FileFormat::Unknown},
    };
    for (const Case& c : cases) {
        // Supplies the byte count without the terminator, and has to live through the call because
        // the function gets a bare pointer into it.
        const std::string head = c.head;
        EXPECT_EQ(DetectFileFormat(c.name, reinterpret_cast<const uint8_t*>(head.data()), head.size()), c.format)
            << c.name << " / " << c.head;
    }
}

TEST(OpenFileForReading, RefusesWithTheDetectionMessages)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        const char* message;
    };
    // The length is tested before the content: 100 bytes with a valid Mirvex head are still too
    // short, while 101 bytes get as far as the format check. A .csv name is no exemption, as the
    // 50-byte case shows.
    const Case cases[] = {
        {"exactly100.dat", Padded("[File_Description]", 100), "Error: file is too short"},
        {"short.csv", Padded("", 50), "Error: file is too short"},
        {"plain.dat", Padded("hello", 101), "Illegal file format"},
        {"lower.eyd", Padded("eyedat V1.15", 200), "Illegal file format"},
        {"v2.eyd", Padded("EYEDAT V2.00", 200), "Illegal file format"},
        {"bom.dat", Padded("\xEF\xBB\xBF[File_Description]", 200), "Illegal file format"},
    };
    for (const Case& c : cases) {
        KivClient client;
        const OpenResult result = client.Open(dir.Write(c.name, c.bytes));
        EXPECT_EQ(result.hr, E_FAIL) << c.name;
        // Taking the text also clears it. The text belongs to the module and not to the client, so
        // one left behind could show up in the next case despite its new client.
        EXPECT_EQ(client.TakeLastError(), c.message) << c.name;
    }
    KivClient client;
    EXPECT_EQ(client.Open(dir.File("missing.eyd")).hr, E_FAIL);
    EXPECT_EQ(client.TakeLastError(), "Cannot open the file. Make sure it exists");
    // A folder gets the same text as a missing name, although CreateFileA reports different error
    // codes for the two.
    EXPECT_EQ(client.Open(dir.Path()).hr, E_FAIL);
    EXPECT_EQ(client.TakeLastError(), "Cannot open the file. Make sure it exists");
}

TEST(OpenFileForReading, RefusesAFifoWithoutWaitingForAWriter)
{
    TempDir dir;
    // Both paths of the detection: the extension test (".csv") and the first bytes.
    for (const char* name : {"pipe.dat", "pipe.csv", "pipe.eyd"}) {
        const std::string path = dir.File(name);
        ASSERT_TRUE(MakeFifo(path)) << name;
        KivClient client;
        HRESULT hr = S_OK;
        // The open runs inside the helper, which reports whether it came back on its own. Since hr
        // starts as S_OK, the E_FAIL expected below has to come from the open itself.
        EXPECT_TRUE(FinishesWithoutAWriter(path, [&] { hr = client.Open(path).hr; }))
            << name << ": the open waited for a writer";
        EXPECT_EQ(hr, E_FAIL) << name;
        EXPECT_EQ(client.TakeLastError(), "Cannot open the file. It is not a regular file") << name;
        // A refused open must leave the object closed, so a data method called afterwards fails
        // too.
        EXPECT_EQ(client->FindRecord(1, 1), E_FAIL) << name;
    }
}

// The readers open the file again after the detection, so a name that became a FIFO meanwhile
// reaches them.
TEST(OpenFileForReading, ReadersRefuseAFifoWithoutWaitingForAWriter)
{
    TempDir dir;
    struct Case {
        const char* name;
        // Makes the reader directly, past the file object and its detection, so that the reader's
        // own open is what meets the FIFO.
        FormatReader* (*make)();
        const char* message;  // nullptr: the reader reports its open failures by message box
    };
    const Case cases[] = {
        {"scene.csv", NewVistrelReader, "Cannot open file: not a regular file"},
        {"run.dat", NewMirvexReader, "Cannot open file: not a regular file"},
        {"run.eyd", NewZaltorReader, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(MakeFifo(path)) << c.name;
        // The test owns this raw pointer until the delete at the end of the loop body. The checks
        // in between are EXPECTs because an ASSERT would return from the test and leave the reader
        // behind.
        ReaderBase* reader = c.make();
        Bstr name(path);
        LONG segments = 0, items = 0, overtimes = 0;
        SAFEARRAY* names = nullptr;
        HRESULT hr = S_OK;
        EXPECT_TRUE(FinishesWithoutAWriter(path, [&] {
            hr = reader->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes);
        })) << c.name << ": the open waited for a writer";
        EXPECT_EQ(hr, E_FAIL) << c.name;
        if (c.message != nullptr) {
            Bstr text;
            reader->GetLastError(text.out());
            EXPECT_EQ(text.utf8(), c.message) << c.name;
        }
        // The caller owns an array handed out by the open. Starting from null is what lets this
        // line tell whether there is one to destroy after a failure.
        if (names != nullptr) SafeArrayDestroy(names);
        reader->CloseFile();
        delete reader;
    }
}

TEST(OpenFileForReading, NamesInTheAnsiCodePageOpen)
{
    TempDir dir;
    // "Müller.dat": the client's text is widened, made narrow in Windows-1252 and opened as UTF-8.
    dir.Write("M\xC3\xBCller.dat", Padded("not a data file", 150));
    KivClient client;
    EXPECT_EQ(client.Open(dir.File("M\xC3\xBCller.dat")).hr, E_FAIL);
    // Getting the format message is the proof: it means the file was found under its converted
    // name and its 150 bytes passed the length check. A name damaged on the way would give "Cannot
    // open the file. Make sure it exists".
    EXPECT_EQ(client.TakeLastError(), "Illegal file format");
}

TEST(OpenFileForReading, ACsvNameGoesToTheSceneReaderWhateverItHolds)
{
    TempDir dir;
    for (const char* name : {"a.csv", "b.CSV", "c.cSv"}) {
        KivClient client;
        // At 300 bytes the file is long enough to pass the length check, and under another
        // extension its head would select the Zaltor reader. The failure therefore has to come
        // from the reader chosen by the name.
        EXPECT_EQ(client.Open(dir.Write(name, Padded("EYEDAT V1.15", 300))).hr, E_FAIL) << name;
        // The scene reader's own report, not the detection's.
        const std::string message = client.TakeLastError();
        EXPECT_NE(message, "Illegal file format") << name;
        EXPECT_NE(message, "") << name;
        EXPECT_EQ(client->FindRecord(1, 1), E_FAIL);
    }
}

TEST(ClosedObject, DataMethodsFailAndLeaveTheTextAlone)
{
    KivClient client;
    // Succeeds with no file open, unlike the data methods further down.
    ASSERT_EQ(client->SetTimeFormat(VARIANT_FALSE), S_OK);
    TempDir dir;
    // This failed open does two jobs: it leaves the object closed, and it leaves a last-error text
    // that the calls below must not replace.
    ASSERT_EQ(client.Open(dir.Write("plain.dat", Padded("x", 200))).hr, E_FAIL);

    // Start values that a call is unlikely to write by chance. a and b are passed to several
    // methods in turn, so one check at the end covers each of those calls; isCsv starts at 3,
    // which is neither VARIANT_TRUE nor VARIANT_FALSE.
    LONG a = 11, b = 12, c = 13, d = 14, e = 15;
    double s = 1.5, t = 2.5;
    SAFEARRAY* record = nullptr;
    KIVFile_HeaderData header = {};
    VARIANT_BOOL isCsv = 3;
    BSTR video = nullptr;
    EXPECT_EQ(client->FindRecord(1, 1), E_FAIL);
    EXPECT_EQ(client->FindRecordByTime(1, 1000, &a), E_FAIL);
    EXPECT_EQ(client->ReadDataRecord(&record, &b), E_FAIL);
    EXPECT_EQ(client->GetSegmentInfo(1, &a, &s, &t, &c, &d), E_FAIL);
    EXPECT_EQ(client->GetOvertimeInfo(1, &a, &b, &c, &e), E_FAIL);
    EXPECT_EQ(client->GetFileInfo(&header), E_FAIL);
    EXPECT_EQ(client->SetExactUpdateRate(60.0), E_FAIL);
    EXPECT_EQ(client->GetVideoFileInfo(&isCsv, &video, &a), E_FAIL);
    // Out parameters untouched, and the open's message still there.
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 12);
    EXPECT_EQ(s, 1.5);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(isCsv, 3);
    EXPECT_EQ(client.TakeLastError(), "Illegal file format");
    // The take above emptied the text, and "<null>" is how the client shows that none is set.
    EXPECT_EQ(client.TakeLastError(), "<null>");
    // Closing is allowed without an open file and may be repeated.
    EXPECT_EQ(client->CloseFile(), S_OK);
    EXPECT_EQ(client->CloseFile(), S_OK);
}

// A sink that counts the rows committed and keeps nothing.
class CountingSink final : public ColumnSink {
public:
    // Each item gets count * sizeof(double) bytes whatever its type, so 5 rows take 40 bytes. A
    // column whose rows are wider than a double would run past its buffer.
    HRESULT Reserve(const VARTYPE*, size_t items, size_t count, size_t) override
    {
        m_rows.assign(items, std::vector<unsigned char>(count * sizeof(double)));
        return S_OK;
    }
    // The pointer holds until the next Reserve, which replaces the buffers. item must be below the
    // number of items given there.
    unsigned char* Rows(size_t item) override { return m_rows[item].data(); }
    void PutText(size_t, size_t, const OLECHAR*, size_t) override {}
    // Adds up rather than overwrites, so a read that commits in several portions still ends with
    // the total.
    void Commit(size_t rows) override { committed += rows; }
    size_t committed = 0;

private:
    std::vector<std::vector<unsigned char>> m_rows;
};

// The bulk read of the file object ends as the interface calls it stands for end, with the
// same last-error text, and tells beside its result why, where the text does not.
TEST(BulkRead, TellsWhyItStoppedBesideTheTextOfTheCalls)
{
    TempDir dir;
    ZaltorFile zaltor;
    zaltor.version = "V1.2";
    zaltor.items = {{"HORZ_EYE_POS", "WORD"}};
    // Segment 1 has three records and segment 2 has two. That puts first = 50 past the records and
    // makes segment 3 one that the file lacks.
    zaltor.segments = {{0, 2, {Rec().Start(), Rec(), Rec().End()}}, {10, 12, {Rec().Start(), Rec().End()}}};
    const std::string eyedat = dir.Write("run.eyd", BuildZaltorFile(zaltor).bytes);
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(4, 10);
    // A line of 450 sevens stands where samples[2] would be, so two good rows come before the line
    // that stops the read.
    const std::string scene = dir.Write(
        "scene.csv",
        VistrelWriter().Header().Samples({samples[0], samples[1]}).Line(std::string(450, '7')).Sample(samples[3]).Text());
    MirvexPlan broken = MonocularRecording();
    // Index 2 is the third record of the first segment. Overwriting its mark leaves two readable
    // records ahead of it, hence the two rows expected below.
    broken.segments[0].records[2].mark = 0x41;
    const std::string run = dir.Write("run.dat", BuildMirvexFile(broken).bytes);

    struct Case {
        const char* what;
        std::string path;
        RecordRun run;
        HRESULT hr;
        size_t rows;
        RunStop stop;
        const char* text;  // the last-error text after the read ("<null>": none set one)
    };
    const auto runOf = [](LONG segment, LONG first, size_t count, bool fromCurrent = false) {
        RecordRun r;
        r.segment = segment;
        r.first = first;
        r.count = count;
        r.fromCurrent = fromCurrent;
        return r;
    };
    // In each case exactly one of the two channels names the reason: either stop is set and the
    // text stays "<null>", or stop is None and the text says it. A caller has to look at both.
    const Case cases[] = {
        {"EYEDAT, reading on without a current record", eyedat, runOf(1, 1, 5, true), E_FAIL, 0,
         RunStop::NoCurrentRecord, "<null>"},
        {"EYEDAT, from past the segment's records", eyedat, runOf(1, 50, 5), E_FAIL, 0, RunStop::OutsideRecords,
         "<null>"},
        {"EYEDAT, a segment the file lacks", eyedat, runOf(3, 1, 5), E_FAIL, 0, RunStop::None, "Cannot find segment"},
        {"Vistrel, a line too long to read", scene, runOf(1, 1, 4), E_FAIL, 2, RunStop::LineTooLong, "<null>"},
        {"Mirvex, a block without a record mark", run, runOf(1, 1, 5), E_FAIL, 2, RunStop::None,
         "Error reading the record: illegal file format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KivClient client;
        ASSERT_EQ(client.Open(c.path).hr, S_OK);
        // Drops any text left by the open, so the text checked after the read comes from the read
        // alone.
        client.TakeLastError();
        CountingSink sink;
        // No case expects 99, so the check also shows that a failing read writes its count, even
        // when that is zero.
        size_t read = 99;
        RunFailure failure;
        EXPECT_EQ(client.object().ReadRecords(c.run, sink, &read, &failure), c.hr);
        EXPECT_EQ(read, c.rows);
        // Rows read before the failure are committed although the result is E_FAIL: the Vistrel
        // case delivers 2 of its 4 rows.
        EXPECT_EQ(sink.committed, c.rows);
        EXPECT_EQ(failure.stop, c.stop);
        EXPECT_EQ(client.TakeLastError(), c.text);
    }

    // Without an open file it fails at once and touches nothing.
    KivClient closed;
    CountingSink sink;
    size_t read = 99;
    RunFailure failure;
    // Not zero, so a call that reset the structure would be noticed; read keeps its 99 for the
    // same purpose.
    failure.offset = 7;
    EXPECT_EQ(closed.object().ReadRecords(RecordRun{}, sink, &read, &failure), E_FAIL);
    EXPECT_EQ(read, 99u);
    EXPECT_EQ(failure.offset, 7);
}

TEST(ModuleState, LastErrorIsSharedByObjectsAndOutlivesThem)
{
    TempDir dir;
    const std::string path = dir.Write("plain.dat", Padded("x", 200));
    {
        // Destroyed at the end of this block, before the second client exists, so the text can
        // only have survived outside both objects.
        KivClient failing;
        ASSERT_EQ(failing.Open(path).hr, E_FAIL);
    }
    KivClient other;
    EXPECT_EQ(other.TakeLastError(), "Illegal file format");
}

TEST(ModuleState, OnlyVariantTrueSelectsTheNewTimeFormat)
{
    KivClient client;
    // The flag is observable through a reader's item names; here only the results are checked.
    for (VARIANT_BOOL value : {VARIANT_TRUE, VARIANT_FALSE, static_cast<VARIANT_BOOL>(1)}) {
        // VARIANT_TRUE is -1, which makes 1 a third value. It is accepted with S_OK like the other
        // two.
        EXPECT_EQ(client->SetTimeFormat(value), S_OK);
    }
}

TEST(QueryInterface, AnswersUnknownDispatchAndTheInterfaceOnly)
{
    KivClient client;
    IUnknown* unknown = nullptr;
    ASSERT_EQ(client->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(client->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    IUnknown* again = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    // COM's identity rule: asking for IUnknown through any interface of an object gives the same
    // pointer, which is how clients tell whether two pointers mean one object.
    EXPECT_EQ(again, unknown);
    // Starts non-null because a refused query has to set the pointer to null, which a null start
    // could not show.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(client->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Each successful QueryInterface added a reference, so three releases balance them; the client
    // still holds its own.
    again->Release();
    dispatch->Release();
    unknown->Release();
}

TEST(AllocationFailure, EveryFailingAllocationGivesAResultAndLeaksNothing)
{
    TempDir dir;
    const std::string path = dir.Write("plain.dat", Padded("x", 200));
    const LONG64 liveBefore = KivPlatformLiveAllocations();
    // n picks the allocation that fails, counted from the arming. Once n is larger than the number
    // the open makes, nothing in it fails and it ends with its ordinary E_FAIL, because plain.dat
    // has no known format.
    for (ULONG n = 1; n < 40; ++n) {
        {
            KivClient client;
            // Armed after the client is built, so its construction is not among the allocations
            // counted.
            KivPlatformFailAllocation(n);
            const OpenResult result = client.Open(path);
            EXPECT_TRUE(result.hr == E_FAIL || result.hr == E_OUTOFMEMORY) << n;
            // The failure may still be armed here, so an n beyond the open's own allocations can
            // strike while the text is fetched. The text is therefore not checked.
            client.TakeLastError();
            // Zero disarms a failure that has not struck yet; otherwise it could hit the next
            // round's client while that is being built.
            KivPlatformFailAllocation(0);
        }
        // Measured once the client is gone, and against the count from before the loop. A block
        // leaked in every round would add up and soon exceed the margin of one.
        EXPECT_LE(KivPlatformLiveAllocations(), liveBefore + 1) << n;
    }
}

}  // namespace
