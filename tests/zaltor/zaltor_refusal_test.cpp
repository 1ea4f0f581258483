// Files that the Zaltor reader refuses: each open fails with E_FAIL, shows the message box of
// its reason (or none), leaves the last-error text alone and leaves the object closed. Also
// the reader's own answers before an open and to a second open.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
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

std::vector<uint8_t> OnlySegmentAt(int32_t dataOffset)
{
    ZaltorFile file = TwoSegmentFile();
    file.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::Raw(dataOffset, 0, 2)};
    return BuildZaltorFile(file).bytes;
}

const char kWrongFormat[] = "KIVFileLib2: Error: wrong file format";
const char kNoSegments[] = "ERROR: Number of eyedat segments is NULL";
const char kOffsetOutOfRange[] = "ERROR: Error: eyedat segment data offset out of range";

TEST(ZaltorRefusalTest, RefusedFilesFailTheOpenWithTheirMessage)
{
    const size_t fileLength = BuildZaltorFile(TwoSegmentFile()).bytes.size();
    struct Case {
        const char* name;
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
             file.segments[0].records[1].Start();
             return BuildZaltorFile(file).bytes;
         },
         {}, 0},
        {"record out of sync",
         [] {
             ZaltorFile file = TwoSegmentFile();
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
        EXPECT_EQ(boxes.Messages(), c.messages) << c.name;
        if (!c.messages.empty()) {
            EXPECT_EQ(boxes.Types(), std::vector<UINT>{c.type}) << c.name;
        }
        boxes.Take();
        EXPECT_EQ(client.TakeLastError(), "Cannot open the file. Make sure it exists") << c.name;
        EXPECT_EQ(client->FindRecord(1, 1), E_FAIL) << c.name;
        EXPECT_EQ(client.Header().hr, E_FAIL) << c.name;
    }
}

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
    for (int round = 0; round < 2; ++round) {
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
