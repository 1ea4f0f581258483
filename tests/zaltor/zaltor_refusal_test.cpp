// Files that the Zaltor reader refuses: each open fails with E_FAIL, shows the message box of
// its reason (or none), leaves the last-error text alone and leaves the object closed. Also
// the reader's own answers before an open and to a second open.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kiv_client.h"
#include "reader_makers.h"
#include "zaltor_test_support.h"

namespace {

ZaltorFile TwoSegmentFile()
{
    ZaltorFile file;
    file.version = "V1.2";
    file.items = Items({"HORZ_EYE_POS WORD"});
    // SegmentOf marks the first record of each segment as its start and the last as its end. The
    // cases below each begin from this file, which opens as it stands, as the second test shows.
    file.segments = {SegmentOf(0, 2, {Rec(), Rec()}), SegmentOf(10, 12, {Rec(), Rec()})};
    return file;
}

// The two-segment file with the second directory entry replaced by one at dataOffset.
std::vector<uint8_t> SecondSegmentAt(int32_t dataOffset)
{
    ZaltorFile file = TwoSegmentFile();
    file.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::OfSegment(0),
                                                       ZaltorDirectoryEntry::Raw(dataOffset, 10, 12)};
    return BuildZaltorFile(file).bytes;
}

// The same file with a directory of one entry, at dataOffset. The start and stop fields stay those
// of the real first segment, 0 and 2, which leaves the offset as the only thing wrong.
std::vector<uint8_t> OnlySegmentAt(int32_t dataOffset)
{
    ZaltorFile file = TwoSegmentFile();
    file.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::Raw(dataOffset, 0, 2)};
    return BuildZaltorFile(file).bytes;
}

// These are caption and text joined by a colon and a blank, the form in which MessageBoxCapture
// keeps a box.
const char kWrongFormat[] = "KIVFileLib2: Error: wrong file format";
const char kNoSegments[] = "ERROR: Number of eyedat segments is NULL";
const char kOffsetOutOfRange[] = "ERROR: Error: eyedat segment data offset out of range";

TEST(ZaltorRefusalTest, RefusedFilesFailTheOpenWithTheirMessage)
{
    const size_t fileLength = BuildZaltorFile(TwoSegmentFile()).bytes.size();
    struct Case {
        const char* name;
        // A function rather than the bytes, so that each file is built only when its case runs. An
        // empty message list stands for a refusal without a box, and type is then not looked at.
        std::function<std::vector<uint8_t>()> bytes;
        std::vector<std::string> messages;
        UINT type;
    };
    const Case cases[] = {
        {"short",
         [] {
             ZaltorFile file = TwoSegmentFile();
             file.dataStart = 1000;
             std::vector<uint8_t> bytes = BuildZaltorFile(file).bytes;
             // Whatever length the builder gave, the file now has 2047 bytes, one fewer than the
             // 2048 at which the random test below puts its first segment.
             bytes.resize(2047);
             return bytes;
         },
         {kWrongFormat}, MB_OK},
        {"long version token",
         [] {
             ZaltorFile file = TwoSegmentFile();
             file.version = "V1.2345678";
             return BuildZaltorFile(file).bytes;
         },
         {kWrongFormat}, MB_OK},
        {"no year",
         [] {
             ZaltorFile file = TwoSegmentFile();
             file.overwrites = {{0, "EYEDAT V1.2  \r\nMAR 14, X"}};
             return BuildZaltorFile(file).bytes;
         },
         {kWrongFormat}, MB_OK},
        {"empty directory",
         [] {
             ZaltorFile file = TwoSegmentFile();
             // The segments are untouched, but the only directory entry is a spare one, so the
             // reader counts no segments.
             file.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::Spare(1, 2)};
             return BuildZaltorFile(file).bytes;
         },
         {kNoSegments}, MB_OK | MB_ICONERROR},
        {"segment before the first", [] { return SecondSegmentAt(2047); }, {kOffsetOutOfRange}, MB_OK | MB_ICONERROR},
        {"segment far before the first", [] { return SecondSegmentAt(INT32_MIN); }, {kOffsetOutOfRange},
         MB_OK | MB_ICONERROR},
        {"segment at the end of the data", [fileLength] { return SecondSegmentAt(static_cast<int32_t>(fileLength)); },
         {kOffsetOutOfRange}, MB_OK | MB_ICONERROR},
        {"segment beyond the data", [] { return SecondSegmentAt(INT32_MAX); }, {kOffsetOutOfRange},
         MB_OK | MB_ICONERROR},
        {"first segment beyond the file", [] { return OnlySegmentAt(100000); }, {kOffsetOutOfRange},
         MB_OK | MB_ICONERROR},
        {"first segment before the file", [] { return OnlySegmentAt(-5); }, {}, 0},
        {"unknown data type",
         [] {
             ZaltorFile file = TwoSegmentFile();
             file.items = Items({"HORZ_EYE_POS DWORD"});
             return BuildZaltorFile(file).bytes;
         },
         {}, 0},
        {"start while in sync",
         [] {
             ZaltorFile file = TwoSegmentFile();
             // SegmentOf has already made this record the end of its segment. With a start mark as
             // well, a segment would start before the one begun by records[0] has ended.
             file.segments[0].records[1].Start();
             return BuildZaltorFile(file).bytes;
         },
         {}, 0},
        {"record out of sync",
         [] {
             ZaltorFile file = TwoSegmentFile();
             // This drops the start mark that SegmentOf put on the record, so the second segment
             // begins with a record that starts nothing.
             file.segments[1].records[0] = Rec();
             return BuildZaltorFile(file).bytes;
         },
         {}, 0},
    };
    TempDir dir;
    MessageBoxCapture boxes;
    for (const Case& c : cases) {
        KivClient client;
        // A message from before the open, which the refusal leaves in place.
        EXPECT_EQ(client.Open(dir.File("missing.eyd")).hr, E_FAIL);
        EXPECT_EQ(client.Open(dir.Write("refused.eyd", c.bytes())).hr, E_FAIL) << c.name;
        // The list holds the boxes of both opens, so a match also shows that the open of the
        // missing file raised none.
        EXPECT_EQ(boxes.Messages(), c.messages) << c.name;
        // A case without messages has no type to compare; elsewhere the one-element list also
        // demands exactly one box.
        if (!c.messages.empty()) {
            EXPECT_EQ(boxes.Types(), std::vector<UINT>{c.type}) << c.name;
        }
        // Forgets the messages and the types together; otherwise the next case would also see this
        // one's.
        boxes.Take();
        EXPECT_EQ(client.TakeLastError(), "Cannot open the file. Make sure it exists") << c.name;
        // These calls come after the text was taken, because a call on a closed reader leaves a
        // text of its own, "File is not opened".
        EXPECT_EQ(client->FindRecord(1, 1), E_FAIL) << c.name;
        EXPECT_EQ(client.Header().hr, E_FAIL) << c.name;
    }
}

// Drives the reader directly, without KivClient around it. The test owns the reader and deletes it
// at the end.
TEST(ZaltorRefusalTest, ReaderAnswersBeforeAnOpenAndOpensTwice)
{
    TempDir dir;
    const std::string path = dir.Write("twice.eyd", BuildZaltorFile(TwoSegmentFile()).bytes);
    ReaderBase* reader = NewZaltorReader();
    Bstr lastError;

    EXPECT_EQ(reader->FindRecord(1, 1), E_FAIL);
    EXPECT_EQ(reader->GetLastError(lastError.out()), S_OK);
    EXPECT_EQ(lastError.utf8(), "File is not opened");
    LONG count = 0, a = 0, b = 0;
    double start = 0, stop = 0;
    EXPECT_EQ(reader->GetSegmentInfo(1, &count, &start, &stop, &a, &b), E_FAIL);
    EXPECT_EQ(reader->GetLastError(lastError.out()), S_OK);
    EXPECT_EQ(lastError.utf8(), "File is not opened");
    SAFEARRAY* record = nullptr;
    EXPECT_EQ(reader->ReadDataRecord(&record, &count), E_FAIL);
    EXPECT_EQ(reader->CloseFile(), S_OK);

    Bstr name(path);
    // No CloseFile stands between the rounds, so the second open meets a reader with a file still
    // open and has to start afresh, giving the same counts and the same record.
    for (int round = 0; round < 2; ++round) {
        // The overtime count starts at -1 so that the 0 expected below can only come from the
        // open.
        LONG segments = 0, items = 0, overtimes = -1;
        SAFEARRAY* names = nullptr;
        ASSERT_EQ(reader->OpenFileForReading(name.get(), &segments, &names, &items, &overtimes), S_OK);
        EXPECT_EQ(ItemNames(names).size(), static_cast<size_t>(items));
        SafeArrayDestroy(names);
        EXPECT_EQ(segments, 2);
        EXPECT_EQ(overtimes, 0);
        ASSERT_EQ(reader->FindRecord(2, 2), S_OK);
        ASSERT_EQ(reader->ReadDataRecord(&record, &count), S_OK);
        EXPECT_EQ(DescribeRecord(record).at(1), "I4 2");
        SafeArrayDestroy(record);
    }
    EXPECT_EQ(reader->CloseFile(), S_OK);
    EXPECT_EQ(reader->FindRecord(1, 1), E_FAIL);
    EXPECT_EQ(reader->GetLastError(lastError.out()), S_OK);
    EXPECT_EQ(lastError.utf8(), "File is not opened");
    delete reader;
}

}  // namespace

namespace {

// Random directories and data regions behind a valid header: every open either succeeds or
// fails cleanly, and every record of an opened file can be read (the sanitizer build watches
// for reads outside the buffers).
TEST(ZaltorRefusalTest, RandomDataRegionsOpenOrFailCleanly)
{
    const char* const types[] = {"BYTE", "EVMWORD", "WORD", "LONGWRD"};
    const char* const names[] = {"HORZ_EYE_POS", "VERT_EYE_POS", "PUPIL_DIAMETER", "EXTERNAL_DATA", "R_HORZ_EYE_POS",
                                 "R_EXT_DATA",   "MARK_FLAGS",   "SCENE_NUM",      "POG_MAGN",      "VERGENCE_ANGLE",
                                 "MHT_ROLL",     "L_GAZE_Z",     "HEYE_POS_WRT_HD"};
    // A fixed seed repeats the same number sequence in each run, so a failure can be traced by its
    // round number.
    std::mt19937 random(20031);
    TempDir dir;
    MessageBoxCapture boxes;
    int opened = 0;
    for (int round = 0; round < 200; ++round) {
        ZaltorFile file;
        // The remainders by 2, 3 and 5 bring every combination of version, system and file
        // extension within any 30 rounds.
        file.version = round % 2 ? "V1.31BC" : "V1.3";
        file.system = round % 3 ? "ETS" : "EYEHEAD";
        for (const char* name : names) {
            // Each name is taken with an even chance, so a table may hold from no items to all 13.
            if (random() % 2) file.items.push_back({name, types[random() % 4]});
        }
        const size_t dataLength = 1 + random() % 600;
        std::vector<ZaltorDirectoryEntry> directory;
        const size_t entries = 1 + random() % 4;
        for (size_t i = 0; i < entries; ++i) {
            // Offsets after the first stray a little out of the region at both ends. With
            // dataLength 10 the draw is 0 to 17, giving 2044 to 2061, while ten bytes from 2048
            // end at 2057.
            const int32_t offset = 2048 + static_cast<int32_t>(random() % (dataLength + 8)) - (i == 0 ? 0 : 4);
            directory.push_back(ZaltorDirectoryEntry::Raw(i == 0 ? 2048 : offset, static_cast<int32_t>(random() % 1000),
                                                          static_cast<int32_t>(random() % 1000)));
        }
        file.directory = directory;
        file.trailingData.resize(dataLength);
        for (uint8_t& byte : file.trailingData) byte = static_cast<uint8_t>(random());
        // Most regions begin in sync, so that decoding goes on for a while.
        if (random() % 4) file.trailingData[0] |= 0x80;
        KivClient client;
        const OpenResult open = client.Open(dir.Write(round % 5 ? "random.eyd" : "random.ehd", BuildZaltorFile(file).bytes));
        ASSERT_TRUE(open.hr == S_OK || open.hr == E_FAIL) << round;
        if (FAILED(open.hr)) continue;
        ++opened;
        for (LONG segment = 1; segment <= static_cast<LONG>(entries); ++segment) {
            const SegmentInfo info = client.Segment(segment);
            ASSERT_EQ(info.hr, S_OK);
            ASSERT_EQ(client->FindRecord(segment, 1), S_OK);
            // The bound is inclusive: with numberDataRecords 3 there are four reads from record 1
            // on, and the last one must succeed as well.
            for (LONG i = 0; i <= info.numberDataRecords; ++i) {
                const ReadResult read = client.Read();
                ASSERT_EQ(read.hr, S_OK);
                ASSERT_EQ(read.values.size(), static_cast<size_t>(open.itemCount));
            }
        }
    }
    // Some of the files are accepted, so the reads above did run.
    EXPECT_GT(opened, 10);
}

}  // namespace
