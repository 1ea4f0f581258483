/*
 * Decides which items the records of a file have and how their values are typed and handed out.
 * One static table holds every possible item with the condition under which it is listed;
 * ZaltorRecordItems filters it by the file's kind and declared item codes. The resulting items
 * carry the accessors by which values are later taken from decoded records. On the way out, a kept
 * value passes through WithKeptZaltorValue, which picks the C type, and ArrayElement, which picks
 * the matching setter of the record array.
 */
#include "zaltor_item_list.h"

#include "eyedat_file.h"

namespace {

// Which files a row applies to.
enum class Group : uint8_t {
    // The groups overlap: a binocular file with eye-head data takes the rows of Every, Binocular
    // and BinocularEyeHead, while the other four groups drop out.
    Every,
    Monocular,
    MonocularEyeOnly,
    MonocularEyeHead,
    Binocular,
    BinocularEyeOnly,
    BinocularEyeHead,
};

// Not a usable index into m_itemPresent, so it has to be tested for before the lookup.
constexpr int32_t kAlways = -1;

// A row is listed only when both its group and its code allow it. The same code may stand in
// several rows: kHorzEyePos gives a differently named item in each of the four eye-only and
// eye-head groups.
struct ItemRow {
    Group group;
    int32_t code;  // listed when this item code is declared, or kAlways
    ZaltorItem item;
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// ZaltorItem.
#define REAL(field) [](const CBinocPoint& r) -> double { return r.field; }
// Hands on the whole 32-bit value; narrowing to the low byte or word happens later, by the item's
// kind, in WithZaltorValue.
#define INTEGER(field) [](const CBinocPoint& r) -> int32_t { return static_cast<int32_t>(r.field); }
// The accessor that the kind does not use stays null, so a row's macro and kind must agree:
// WithZaltorValue calls real for Single and integer for the other kinds that are not fixed,
// without a null check.
#define SINGLE(name, field) ZaltorItem{OLESTR(name), ZaltorValueKind::Single, REAL(field), nullptr}
#define WHOLE(name, kind, field) ZaltorItem{OLESTR(name), ZaltorValueKind::kind, nullptr, INTEGER(field)}
// Both accessors are null because a fixed kind is answered without looking at the record.
#define FIXED(name, kind) ZaltorItem{OLESTR(name), ZaltorValueKind::kind, nullptr, nullptr}

// In record order. The binocular and the monocular rows are alternatives, so a binocular file
// has "overtime_count" directly followed by its gaze or eye-head items.
const ItemRow kItemRows[] = {
    {Group::Monocular, kAlways, WHOLE("pupil_recogn", PositiveAsBool, m_pupilDiam)},
    {Group::Monocular, kAlways, FIXED("CR_recogn", AlwaysTrue)},
    {Group::Binocular, kAlways, WHOLE("left_pupil_recogn", PositiveAsBool, m_pupilDiam)},
    {Group::Binocular, kAlways, WHOLE("right_pupil_recogn", PositiveAsBool, m_rightPupilDiam)},
    {Group::Binocular, kAlways, FIXED("left_CR_recogn", AlwaysTrue)},
    {Group::Binocular, kAlways, FIXED("right_CR_recogn", AlwaysFalse)},
    {Group::Every, kAlways, WHOLE("overtime_count", LowWord, m_skipCount)},

    {Group::BinocularEyeOnly, kHorzEyePos, SINGLE("left_horz_gaze_coord", m_horzEyePos)},
    {Group::BinocularEyeOnly, kRightHorzEyePos, SINGLE("right_horz_gaze_coord", m_rightHorzEyePos)},
    {Group::BinocularEyeOnly, kVertEyePos, SINGLE("left_vert_gaze_coord", m_vertEyePos)},
    {Group::BinocularEyeOnly, kRightVertEyePos, SINGLE("right_vert_gaze_coord", m_rightVertEyePos)},
    {Group::BinocularEyeHead, kSceneNumber, WHOLE("left_EH_scene_number", LowByte, m_sceneNumber)},
    {Group::BinocularEyeHead, kRightSceneNumber, WHOLE("right_EH_scene_number", LowByte, m_rightSceneNumber)},
    {Group::BinocularEyeHead, kPogMagnitude, SINGLE("left_EH_gaze_length", m_pogMagnitude)},
    {Group::BinocularEyeHead, kRightPogMagnitude, SINGLE("right_EH_gaze_length", m_rightPogMagnitude)},
    {Group::BinocularEyeHead, kHorzEyePos, SINGLE("left_EH_horz_gaze_coord", m_horzEyePos)},
    {Group::BinocularEyeHead, kRightHorzEyePos, SINGLE("right_EH_horz_gaze_coord", m_rightHorzEyePos)},
    {Group::BinocularEyeHead, kVertEyePos, SINGLE("left_EH_vert_gaze_coord", m_vertEyePos)},
    {Group::BinocularEyeHead, kRightVertEyePos, SINGLE("right_EH_vert_gaze_coord", m_rightVertEyePos)},
    {Group::Binocular, kPupilDiameter, WHOLE("left_pupil_diam", LowWord, m_pupilDiam)},
    {Group::Binocular, kRightPupilDiam, WHOLE("right_pupil_diam", LowWord, m_rightPupilDiam)},
    {Group::Binocular, kAlways, WHOLE("left_XDAT", LowWord, m_xdat)},
    {Group::Binocular, kAlways, WHOLE("right_XDAT", LowWord, m_rightXdat)},
    {Group::Binocular, kAlways, WHOLE("mark_value", LowByte, m_markValue)},
    {Group::Binocular, kVergenceAngle, SINGLE("Vergence", m_vergenceAngle)},
    {Group::Binocular, kDistanceX, SINGLE("Dist-X", m_distanceX)},
    {Group::Binocular, kDistanceY, SINGLE("Dist-Y", m_distanceY)},
    {Group::Binocular, kDistanceZL, SINGLE("Dist-ZL", m_distanceZL)},
    {Group::Binocular, kDistanceZR, SINGLE("Dist-ZR", m_distanceZR)},

    {Group::MonocularEyeOnly, kHorzEyePos, SINGLE("horz_gaze_coord", m_horzEyePos)},
    {Group::MonocularEyeOnly, kVertEyePos, SINGLE("vert_gaze_coord", m_vertEyePos)},
    {Group::MonocularEyeHead, kSceneNumber, WHOLE("EH_scene_number", LowByte, m_sceneNumber)},
    {Group::MonocularEyeHead, kPogMagnitude, SINGLE("EH_gaze_length", m_pogMagnitude)},
    {Group::MonocularEyeHead, kHorzEyePos, SINGLE("EH_horz_gaze_coord", m_horzEyePos)},
    {Group::MonocularEyeHead, kVertEyePos, SINGLE("EH_vert_gaze_coord", m_vertEyePos)},
    {Group::Monocular, kPupilDiameter, WHOLE("pupil_diam", LowWord, m_pupilDiam)},
    {Group::Monocular, kAlways, WHOLE("XDAT", LowWord, m_xdat)},
    {Group::Monocular, kAlways, WHOLE("mark_value", LowByte, m_markValue)},

    {Group::Every, kMhtX, WHOLE("MHT-X", SignedLowWord, m_mhtX)},
    {Group::Every, kMhtY, WHOLE("MHT-Y", SignedLowWord, m_mhtY)},
    {Group::Every, kMhtZ, WHOLE("MHT-Z", SignedLowWord, m_mhtZ)},
    {Group::Every, kMhtAzimuth, WHOLE("Azimuth", SignedLowWord, m_mhtAzimuth)},
    {Group::Every, kMhtElevation, WHOLE("Elev", SignedLowWord, m_mhtElevation)},
    {Group::Every, kMhtRoll, WHOLE("Roll", SignedLowWord, m_mhtRoll)},

    {Group::Every, kLeftEyeLocationX, SINGLE("L_ELOC_X", m_leftEyeLocation[0])},
    {Group::Every, kLeftEyeLocationX + 1, SINGLE("L_ELOC_Y", m_leftEyeLocation[1])},
    {Group::Every, kLeftEyeLocationX + 2, SINGLE("L_ELOC_Z", m_leftEyeLocation[2])},
    {Group::Every, kLeftGazeX, SINGLE("L_GAZE_X", m_leftGaze[0])},
    {Group::Every, kLeftGazeX + 1, SINGLE("L_GAZE_Y", m_leftGaze[1])},
    {Group::Every, kLeftGazeX + 2, SINGLE("L_GAZE_Z", m_leftGaze[2])},
    {Group::Every, kRightEyeLocationX, SINGLE("R_ELOC_X", m_rightEyeLocation[0])},
    {Group::Every, kRightEyeLocationX + 1, SINGLE("R_ELOC_Y", m_rightEyeLocation[1])},
    {Group::Every, kRightEyeLocationX + 2, SINGLE("R_ELOC_Z", m_rightEyeLocation[2])},
    {Group::Every, kRightGazeX, SINGLE("R_GAZE_X", m_rightGaze[0])},
    {Group::Every, kRightGazeX + 1, SINGLE("R_GAZE_Y", m_rightGaze[1])},
    {Group::Every, kRightGazeX + 2, SINGLE("R_GAZE_Z", m_rightGaze[2])},

    {Group::Every, kHeyePosWrtHead, SINGLE("H-eye-pos", m_heyePosWrtHead)},
    {Group::Every, kVeyePosWrtHead, SINGLE("V-eye-pos", m_veyePosWrtHead)},
};

#undef REAL
#undef INTEGER
#undef SINGLE
#undef WHOLE
#undef FIXED

// Eye-only groups are those without eye-head data, so for either number of eyes exactly one of the
// two gaze groups applies.
bool GroupApplies(Group group, bool binocular, bool eyeHeadData)
{
    switch (group) {
    case Group::Every: return true;
    case Group::Monocular: return !binocular;
    case Group::MonocularEyeOnly: return !binocular && !eyeHeadData;
    case Group::MonocularEyeHead: return !binocular && eyeHeadData;
    case Group::Binocular: return binocular;
    case Group::BinocularEyeOnly: return binocular && !eyeHeadData;
    case Group::BinocularEyeHead: return binocular && eyeHeadData;
    }
    // Reached only by a value outside the enumeration; such a row is left out.
    return false;
}

}  // namespace

// Keeps the table's order, which is the order clients see and the order in which RecordColumns
// numbers its columns. The items are copies, but their names point to string literals, so they
// stay valid after the file object is gone.
std::vector<ZaltorItem> ZaltorRecordItems(const CEyedatFile& file, bool eyeHeadData)
{
    const bool binocular = file.m_isBinocular != 0;
    std::vector<ZaltorItem> items;
    // The whole table is the upper bound, so the list never grows while it is filled.
    items.reserve(sizeof kItemRows / sizeof kItemRows[0]);
    for (const ItemRow& row : kItemRows) {
        if (!GroupApplies(row.group, binocular, eyeHeadData)) continue;
        // Only a flag of exactly 1 counts as declared. A monocular file without eye-head data that
        // declares just kHorzEyePos gets six items: pupil_recogn, CR_recogn, overtime_count,
        // horz_gaze_coord, XDAT and mark_value.
        if (row.code != kAlways && file.m_itemPresent[row.code] != 1) continue;
        items.push_back(row.item);
    }
    return items;
}

// Has to stay in step with the C types of WithZaltorValue and the setters of ArrayElement. The
// three boolean kinds share VT_BOOL although a block keeps one byte for PositiveAsBool and nothing
// for the fixed two.
VARTYPE ZaltorValueType(ZaltorValueKind kind)
{
    switch (kind) {
    case ZaltorValueKind::Single: return VT_R4;
    case ZaltorValueKind::LowByte: return VT_I1;
    case ZaltorValueKind::LowWord: return VT_UI2;
    case ZaltorValueKind::SignedLowWord: return VT_I2;
    case ZaltorValueKind::PositiveAsBool:
    case ZaltorValueKind::AlwaysTrue:
    case ZaltorValueKind::AlwaysFalse: return VT_BOOL;
    }
    return VT_EMPTY;
}

namespace {

// Writes one value into a record array by its C type.
struct ArrayElement {
    // Held by reference, so the array must outlive this object; it is used only within a single
    // call.
    RecordArray& record;
    size_t index;
    // There is one overload for each type that WithKeptZaltorValue can pass, so each call matches
    // exactly and no value is converted to another type on its way to the setter.
    void operator()(FLOAT v) const { record.SetR4(index, v); }
    void operator()(CHAR v) const { record.SetI1(index, v); }
    void operator()(USHORT v) const { record.SetUI2(index, v); }
    void operator()(SHORT v) const { record.SetI2(index, v); }
    void operator()(bool v) const { record.SetBool(index, v); }
};

}  // namespace

// The index is the element's place in the record array, not the item's number, since other
// elements come before these items. With a null value the element becomes 0 or false, except that
// an AlwaysTrue item still gives true.
void SetKeptZaltorValue(RecordArray& record, size_t index, const ZaltorItem& item, const unsigned char* value)
{
    WithKeptZaltorValue(item, value, ArrayElement{record, index});
}
