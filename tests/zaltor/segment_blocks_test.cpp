// Record blocks of 65,500 records: a segment that fills one block and starts the next, the
// external data carried into the next block, reading past a segment's last record, and the
// limit of 32 blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_client.h"
#include "zaltor_test_support.h"

namespace {

constexpr int32_t kBlock = 65500;

class SegmentBlocksTest : public ::testing::Test {
protected:
    TempDir m_dir;
    MessageBoxCapture m_boxes;
    TimeFormatScope m_oldTimeFormat{false};
};

// A binocular file whose records carry only external data: one segment of count records.
ZaltorFile ExternalDataFile(size_t count)
{
    ZaltorFile file;
    file.version = "V1.2BC";
    file.items = Items({"EXTERNAL_DATA BYTE", "R_EXT_DATA BYTE"});
    std::vector<ZaltorRecord> records(count);
    file.segments = {SegmentOf(1000, 1000 + static_cast<int32_t>(count), std::move(records))};
    return file;
}

TEST_F(SegmentBlocksTest, OneRecordMoreThanABlockStartsTheSecondBlock)
{
    ZaltorFile file = ExternalDataFile(kBlock + 1);
    file.segments[0].records[kBlock - 10].Xdat(7, 9);
    const std::string path = WriteZaltor(m_dir, "blocks.eyd", file);

    auto loaded = LoadEyedat(path);
    ASSERT_TRUE(loaded->opened);
    const CEyedatSegment& segment = *loaded->eyedat->m_segmentList.at(0);
    EXPECT_EQ(segment.m_blocks[0].size(), static_cast<size_t>(kBlock));
    EXPECT_EQ(segment.m_blocks[1].size(), 1u);
    EXPECT_EQ(segment.m_lastBlock, 1);
    EXPECT_EQ(segment.m_recordCount, kBlock + 1);
    // The last block is cut to its one record; a record past the last, past the 32 blocks or
    // before the first is held by no block.
    EXPECT_EQ(segment.m_blocks[1].capacity(), 1u);
    size_t place = 7;
    EXPECT_EQ(segment.BlockOf(kBlock - 1, &place), &segment.m_blocks[0]);
    EXPECT_EQ(place, static_cast<size_t>(kBlock - 1));
    EXPECT_EQ(segment.BlockOf(kBlock, &place), &segment.m_blocks[1]);
    EXPECT_EQ(place, 0u);
    for (int32_t index : {kBlock + 1, kMaxRecordBlocks * kBlock + 5, -1}) {
        EXPECT_EQ(segment.BlockOf(index, &place), nullptr) << index;
    }

    KivClient client;
    const OpenResult open = client.Open(path);
    ASSERT_EQ(open.hr, S_OK);
    EXPECT_EQ(client.Segment(1).numberDataRecords, kBlock + 1);
    ASSERT_EQ(client->FindRecord(1, kBlock), S_OK);
    const std::vector<std::string> lastOfBlock0 = {"I4 1", "I4 65500", "BSTR  0:18:28.317", "R8 1108.3166666666668", "BOOL false",
                                                    "BOOL false", "BOOL true", "BOOL false", "UI2 0", "UI2 7",
                                                    "UI2 9", "I1 0"};
    EXPECT_EQ(client.Read().values, lastOfBlock0);
    // The left value is carried into the next block, the right one starts again at 0.
    const std::vector<std::string> firstOfBlock1 = {"I4 1",      "I4 65501",   "BSTR  0:18:28.333", "R8 1108.3333333333335",
                                                     "BOOL false", "BOOL false", "BOOL true", "BOOL false",
                                                     "UI2 0",      "UI2 7",      "UI2 0",     "I1 0"};
    EXPECT_EQ(client.Read().values, firstOfBlock1);
    // Past the last record: empty records, and the record number goes on rising.
    const std::vector<std::string> empty = {"I4 1",       "I4 65502",   "BSTR  0:00:00.000", "R8 0",
                                            "BOOL false", "BOOL false", "BOOL true",         "BOOL false",
                                            "UI2 0",      "UI2 0",      "UI2 0",             "I1 0"};
    EXPECT_EQ(client.Read().values, empty);
    EXPECT_EQ(client.Read().values[1], "I4 65503");
    EXPECT_EQ(client->FindRecord(1, kBlock + 2), E_FAIL);
}

TEST_F(SegmentBlocksTest, ASegmentHoldsAtMost32Blocks)
{
    const size_t limit = static_cast<size_t>(kMaxRecordBlocks) * kBlock;
    {
        KivClient client;
        const OpenResult open = client.Open(WriteZaltor(m_dir, "full.eyd", ExternalDataFile(limit)));
        ASSERT_EQ(open.hr, S_OK);
        EXPECT_EQ(client.Segment(1).numberDataRecords, static_cast<LONG>(limit));
        ASSERT_EQ(client->FindRecord(1, static_cast<LONG>(limit)), S_OK);
        EXPECT_EQ(client.Read().values[1], "I4 2096000");
        EXPECT_TRUE(m_boxes.Take().empty());
    }
    KivClient client;
    EXPECT_EQ(client->SetTimeFormat(VARIANT_FALSE), S_OK);
    EXPECT_EQ(client.Open(WriteZaltor(m_dir, "over.eyd", ExternalDataFile(limit + 1))).hr, E_FAIL);
    EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{"ERROR: Error: too many records in an eyedat segment"});
}

}  // namespace
