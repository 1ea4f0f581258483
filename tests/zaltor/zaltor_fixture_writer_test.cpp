// The fixture writer's bit order, checked against literal bytes so that the reader's tests do
// not rest on a writer that shares the reader's mistakes.
#include <gtest/gtest.h>

#include <vector>

#include "zaltor_fixture_writer.h"

namespace {

TEST(ZaltorFixtureWriterTest, PacksMostSignificantBitFirst)
{
    ZaltorBitWriter bits;
    bits.Put(0x80, 8);
    bits.Put(1023, 10);
    bits.Put(1, 10);
    bits.Put(static_cast<uint64_t>(-2), 16);
    EXPECT_EQ(bits.BitCount(), 44u);
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0x80, 0xFF, 0xC0, 0x1F, 0xFF, 0xE0}));
}

TEST(ZaltorFixtureWriterTest, RecordCarriesItsItemsInRecordOrder)
{
    unsigned widths[40] = {};
    widths[0] = 16;  // HORZ_EYE_POS
    widths[2] = 8;   // PUPIL_DIAMETER
    widths[3] = 8;   // EXTERNAL_DATA
    widths[9] = 8;   // SCENE_NUM
    ZaltorBitWriter bits;
    Rec().Start().Skip(3).Xdat(0x44).Set("PUPIL_DIAMETER", 0x22).Set("HORZ_EYE_POS", 0x1234).Set("SCENE_NUM", 0x99)
        .Pack(bits, widths);
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0x98, 0x03, 0x44, 0x99, 0x12, 0x34, 0x22}));
}

}  // namespace
