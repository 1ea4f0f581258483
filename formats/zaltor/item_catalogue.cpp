/*
 * Turns an item name from the header into its item code by a linear search through a fixed table.
 * The constructor copies the table into the object, and Lookup returns the first entry whose name
 * matches exactly.
 */
#include "item_catalogue.h"

#include <cstring>

namespace {

struct CatalogueName {
    const char* name;
    int32_t code;
};

// In the order of the item codes; six codes have two names.
constexpr CatalogueName kCatalogue[CItemCatalogue::kEntryCount] = {
    {"L_HORZ_EYE_POS", 0},   {"HORZ_EYE_POS", 0},    {"L_VERT_EYE_POS", 1},  {"VERT_EYE_POS", 1},
    {"L_PUPIL_DIAM", 2},     {"PUPIL_DIAMETER", 2},  {"L_EXT_DATA", 3},      {"EXTERNAL_DATA", 3},
    {"R_HORZ_EYE_POS", 4},   {"R_VERT_EYE_POS", 5},  {"R_PUPIL_DIAM", 6},    {"R_EXT_DATA", 7},
    {"MARK_FLAGS", 8},       {"SCENE_NUM", 9},       {"SCENE_NUMBER", 9},    {"POG_MAGN", 10},
    {"POG_MAGNITUDE", 10},   {"RT_SCENE_NUM", 11},   {"RT_POG_MAGN", 12},    {"VERGENCE_ANGLE", 13},
    {"DISTANCE_X", 14},      {"DISTANCE_Y", 15},     {"DISTANCE_ZL", 16},    {"DISTANCE_ZR", 17},
    {"MHT_X_POSITION", 18},  {"MHT_Y_POSITION", 19}, {"MHT_Z_POSITION", 20}, {"MHT_AZIMUTH", 21},
    {"MHT_ELEVATION", 22},   {"MHT_ROLL", 23},       {"L_ELOC_X", 24},       {"L_ELOC_Y", 25},
    {"L_ELOC_Z", 26},        {"L_GAZE_X", 27},       {"L_GAZE_Y", 28},       {"L_GAZE_Z", 29},
    {"R_ELOC_X", 30},        {"R_ELOC_Y", 31},       {"R_ELOC_Z", 32},       {"R_GAZE_X", 33},
    {"R_GAZE_Y", 34},        {"R_GAZE_Z", 35},       {"HEYE_POS_WRT_HD", 36}, {"VEYE_POS_WRT_HD", 37},
    {"NULL", -1},
};

}  // namespace

CItemCatalogue::CItemCatalogue()
{
    // kEntryCount must equal the number of names listed: a larger count would leave entries with a
    // null name, which strcmp cannot take.
    for (size_t i = 0; i < kEntryCount; ++i) m_entries[i] = Entry{kCatalogue[i].name, kCatalogue[i].code};
}

int8_t CItemCatalogue::Lookup(const char* name) const
{
    for (const Entry& entry : m_entries) {
        if (std::strcmp(entry.name, name) == 0) {
            // The low byte of the stored code, read as signed.
            const int32_t low = entry.code & 0xFF;
            // The code of "NULL" shows the need for this: -1 & 0xFF is 255, above 127, so 255 -
            // 256 gives -1 again. Codes 0 to 37 pass unchanged.
            return static_cast<int8_t>(low > 127 ? low - 256 : low);
        }
    }
    return kUnknownItemCode;
}
