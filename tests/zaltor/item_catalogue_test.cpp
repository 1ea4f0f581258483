// The item name catalogue and the data type widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eyedat_file.h"

namespace {

// Several codes have two names, the plain one and one with a left-eye prefix or a shorter
// spelling, and both must give the same code. "NULL" is a catalogue entry of its own: its -1 means
// a known name without an item, unlike the -15 of a name that is not found.
TEST(ItemCatalogueTest, EveryCatalogueNameGivesItsCode)
{
    const std::vector<std::pair<std::string, int>> names = {
        {"L_HORZ_EYE_POS", 0},  {"HORZ_EYE_POS", 0},    {"L_VERT_EYE_POS", 1},  {"VERT_EYE_POS", 1},
        {"L_PUPIL_DIAM", 2},    {"PUPIL_DIAMETER", 2},  {"L_EXT_DATA", 3},      {"EXTERNAL_DATA", 3},
        {"R_HORZ_EYE_POS", 4},  {"R_VERT_EYE_POS", 5},  {"R_PUPIL_DIAM", 6},    {"R_EXT_DATA", 7},
        {"MARK_FLAGS", 8},      {"SCENE_NUM", 9},       {"SCENE_NUMBER", 9},    {"POG_MAGN", 10},
        {"POG_MAGNITUDE", 10},  {"RT_SCENE_NUM", 11},   {"RT_POG_MAGN", 12},    {"VERGENCE_ANGLE", 13},
        {"DISTANCE_X", 14},     {"DISTANCE_Y", 15},     {"DISTANCE_ZL", 16},    {"DISTANCE_ZR", 17},
        {"MHT_X_POSITION", 18}, {"MHT_Y_POSITION", 19}, {"MHT_Z_POSITION", 20}, {"MHT_AZIMUTH", 21},
        {"MHT_ELEVATION", 22},  {"MHT_ROLL", 23},       {"L_ELOC_X", 24},       {"L_ELOC_Y", 25},
        {"L_ELOC_Z", 26},       {"L_GAZE_X", 27},       {"L_GAZE_Y", 28},       {"L_GAZE_Z", 29},
        {"R_ELOC_X", 30},       {"R_ELOC_Y", 31},       {"R_ELOC_Z", 32},       {"R_GAZE_X", 33},
        {"R_GAZE_Y", 34},       {"R_GAZE_Z", 35},       {"HEYE_POS_WRT_HD", 36}, {"VEYE_POS_WRT_HD", 37},
        {"NULL", -1},
    };
    // Ties the list to the catalogue's size, so an entry added there without a line here fails the
    // test.
    ASSERT_EQ(names.size(), CItemCatalogue::kEntryCount);
    CEyedatFile file;
    for (const auto& name : names) EXPECT_EQ(file.FindItemCode(name.first.c_str()), name.second) << name.first;
}

// Case, extra characters, missing characters and a leading blank all prevent a match. Nor is a
// prefix tried on its own: RT_SCENE_NUM is a name, R_SCENE_NUM is not.
TEST(ItemCatalogueTest, OnlyTheWholeExactNameMatches)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"null", -15},          {"Null", -15},         {"HORZ_EYE_POSX", -15}, {"HORZ_EYE_PO", -15},
        {"horz_eye_pos", -15},  {"R_SCENE_NUM", -15},  {" HORZ_EYE_POS", -15}, {"", -15},
        {"R_EXT_DATA", 7},      {"EXTERNAL_DATA", 3},  {"RT_SCENE_NUM", 11},   {"SCENE_NUMBER", 9},
    };
    CEyedatFile file;
    for (const auto& c : cases) EXPECT_EQ(file.FindItemCode(c.first.c_str()), c.second) << "'" << c.first << "'";
}

// Unlike item names, type names may have white space around them and text after them, since only
// the first token counts. The token itself must match exactly: "WORDS" is not cut down to "WORD".
// An empty or blank text has no token and gives the same -15 as an unknown type.
TEST(ItemCatalogueTest, DataTypeWidthsComeFromTheFirstToken)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"BYTE", 8},          {"EVMWORD", 10},         {"WORD", 16},     {"LONGWRD", 32},
        {"  WORD  ", 16},     {"\tLONGWRD\r\nX", 32},  {"BYTE EXTRA", 8}, {"word", -15},
        {"DWORD", -15},       {"WORDS", -15},          {"", -15},        {"   ", -15},
        {"LONGWRDLONGWRD", -15},  // 14 characters: matched whole, and no such type
        {"LONGWRDLONGWRDX", -15},  // 15 characters: longer than a type name may be
    };
    for (const auto& c : cases) EXPECT_EQ(ItemWidthFromTypeName(c.first.c_str()), c.second) << "'" << c.first << "'";
}

}  // namespace
