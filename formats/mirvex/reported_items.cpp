/*
 * Builds the list of reported names in the order in which ReportedItemLayout counts its positions,
 * so each append here must keep step with that class. The layout also gives the length to reserve:
 * 10 stored items, binocular, old time format make 2 + 2 + 6 + 8 + 2 = 20 names.
 */
#include "reported_items.h"

#include <iterator>

// Runs parallel to the flag name tables below: index 3, 0x08, goes with right_pupil_recogn. One
// eye uses the first three entries.
const uint8_t kStatusFlagBits[6] = {0x20, 0x10, 0x02, 0x08, 0x04, 0x01};

namespace {

const char* const kMonocularFlagNames[3] = {"pupil_recogn", "CR_recogn", "hdtrk_enabled"};
const char* const kBinocularFlagNames[6] = {"left_pupil_recogn",  "left_CR_recogn",  "left_hdtrk_enabled",
                                            "right_pupil_recogn", "right_CR_recogn", "right_hdtrk_enabled"};

}  // namespace

std::vector<std::string> ReportedItemNames(const std::vector<MirvexDataItem>& items, bool binocular,
                                           bool newTimeFormat)
{
    const ReportedItemLayout layout(items.size(), binocular, newTimeFormat);
    std::vector<std::string> names;
    names.reserve(layout.Length());
    names.emplace_back("segment");
    names.emplace_back("video_field_#");
    if (newTimeFormat) {
        names.emplace_back("time_secs");
    } else {
        names.emplace_back("time");
        names.emplace_back("total_secs");
    }
    if (binocular) {
        names.insert(names.end(), std::begin(kBinocularFlagNames), std::end(kBinocularFlagNames));
    } else {
        names.insert(names.end(), std::begin(kMonocularFlagNames), std::end(kMonocularFlagNames));
    }
    for (size_t i = 2; i < items.size(); ++i) names.push_back(items[i].name);
    if (binocular) {
        names.emplace_back("left_simulated");
        names.emplace_back("right_simulated");
    }
    return names;
}
