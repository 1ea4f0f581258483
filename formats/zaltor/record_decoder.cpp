// The bit-packed record format: a flags byte, an optional skip count, then the declared
// items in a fixed order, each converted into the working record.
#include <cstring>

#include "checked_numeric.h"
#include "eyedat_file.h"

namespace {

// Bits of the flags byte that opens a record. The start and end bits drive the sync state; the
// other three announce optional values that follow in the stream.
constexpr int32_t kFlagSegmentStart = 0x80;
constexpr int32_t kFlagSegmentEnd = 0x20;
constexpr int32_t kFlagSkipCount = 0x10;
constexpr int32_t kFlagExternalData = 0x08;
constexpr int32_t kFlagMarkValue = 0x04;

// The value of m_systemCode at which left positions and the gaze magnitude are divided by 200,
// whatever m_tenthUnits says.
constexpr int32_t kEyeHeadSystem = 100;

// The value's 32 bits taken as an IEEE-754 single.
double SingleFromBits(int32_t value)
{
    // Copying the bytes keeps the bit pattern, where a cast to float would convert the number:
    // 0x3F800000 gives 1.0.
    const uint32_t bits = static_cast<uint32_t>(value);
    float single;
    std::memcpy(&single, &bits, sizeof single);
    return single;
}

// Right eye positions keep only the low 16 bits of their value, as a signed number.
double Low16AsSigned(int32_t value)
{
    // Masking as unsigned works for negative values too: -1 gives 65535, which is above 32767 and
    // so becomes -1 again. A wide value loses its upper half: 70000 gives 4464.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    return low > 32767 ? low - 65536 : low;
}

}  // namespace

// Takes the next width bits off the stream. Widths 8 and 10 are unsigned, 16 and 32 are two's
// complement; with another width it takes no bits and returns -1.
int32_t CEyedatFile::ReadBits(int32_t width)
{
    switch (width) {
    case 8: return static_cast<int32_t>(m_bits.Take(8));
    case 10: return static_cast<int32_t>(m_bits.Take(10));
    case 16: {
        const uint32_t bits = m_bits.Take(16);
        return bits > 32767u ? static_cast<int32_t>(bits) - 65536 : static_cast<int32_t>(bits);
    }
    case 32: {
        const uint32_t bits = m_bits.Take(32);
        // Going through the complement avoids converting an unsigned number that does not fit. For
        // 0xFFFFFFFE the complement is 1, so the result is -1 - 1 = -2.
        return bits > 2147483647u ? -static_cast<int32_t>(~bits) - 1 : static_cast<int32_t>(bits);
    }
    default: return -1;
    }
}

// Decodes the record at the current stream position into w, whose m_segment (from 1) the caller
// has set. Undeclared items without a default here keep what w held on entry. The two sync errors
// return after the flags byte has been consumed and the field counter advanced.
int32_t CEyedatFile::DecodeRecord(CBinocPoint& w)
{
    if (w.m_segment < 1 || w.m_segment > m_segmentCount) return kEyedatFailure;
    const EyedatSegmentEntry& segment = m_segmentEntries[static_cast<size_t>(w.m_segment - 1)];
    // Changing segment jumps to its first byte and drops sync, so the first record there needs the
    // start flag. Calls for the same segment go on where the last one stopped.
    if (w.m_segment != m_decodeSegment) {
        // The open has checked that every segment starts inside the region, after segment 1.
        m_decodeSegment = w.m_segment;
        m_inSync = false;
        m_bits.MoveToByte(static_cast<size_t>(static_cast<int64_t>(segment.dataOffset) -
                                              m_segmentEntries[0].dataOffset));
    }
    // A record takes one field; a start record then overwrites the count with the segment's start
    // field.
    m_fieldCounter = WrappingAdd(m_fieldCounter, 1);

    const int32_t flags = ReadBits(8);
    if (flags & kFlagSegmentStart) {
        if (m_inSync) return kStartWhileInSync;
        m_inSync = true;
        m_fieldCounter = segment.startField;
    } else if (!m_inSync) {
        return kRecordOutOfSync;
    }
    w.m_skipCount = (flags & kFlagSkipCount) ? static_cast<uint8_t>(ReadBits(8)) : 0;

    // Flags without a declared item read -1 and take no bits.
    if (flags & kFlagExternalData) {
        w.m_xdat = ReadItem(kExternalData);
        // The right value depends on the same flag bit as the left one. Without that bit both keep
        // their earlier values, whereas the mark below falls back to 0.
        if (Declared(kRightExtData)) w.m_rightXdat = ReadItem(kRightExtData);
    }
    w.m_markValue = (flags & kFlagMarkValue) ? ReadItem(kMarkFlags) : 0;
    w.m_sceneNumber = Declared(kSceneNumber) ? ReadItem(kSceneNumber) : 0;
    w.m_pogMagnitude = Declared(kPogMagnitude) ? ReadItem(kPogMagnitude) : 0.0;
    if (Declared(kHorzEyePos)) w.m_horzEyePos = ReadItem(kHorzEyePos);
    if (Declared(kVertEyePos)) w.m_vertEyePos = ReadItem(kVertEyePos);

    // Eye scaling A.
    const bool eyeHead = m_systemCode == kEyeHeadSystem;
    // The eye-head case is tested first and wins over tenths: a raw 1500 becomes 7.5 here, but 150
    // in tenths.
    if (eyeHead) {
        w.m_horzEyePos /= 200.0;
        w.m_vertEyePos /= 200.0;
        w.m_pogMagnitude /= 200.0;
    } else if (m_tenthUnits) {
        w.m_horzEyePos /= 10.0;
        w.m_vertEyePos /= 10.0;
    }
    // Eye scaling B: right-eye values of an eye-head system are not scaled.
    const bool rightInTenths = m_tenthUnits && !eyeHead;

    if (Declared(kPupilDiameter)) w.m_pupilDiam = ReadItem(kPupilDiameter);
    // Held at 0 so that the low-word conversion for clients cannot turn -1 into 65535.
    if (w.m_pupilDiam < 0) w.m_pupilDiam = 0;
    w.m_rightSceneNumber = Declared(kRightSceneNumber) ? ReadItem(kRightSceneNumber) : 0;
    if (Declared(kRightPogMagnitude)) w.m_rightPogMagnitude = ReadItem(kRightPogMagnitude);
    if (Declared(kRightHorzEyePos)) {
        w.m_rightHorzEyePos = Low16AsSigned(ReadItem(kRightHorzEyePos));
        if (rightInTenths) w.m_rightHorzEyePos /= 10.0;
    }
    if (Declared(kRightVertEyePos)) {
        w.m_rightVertEyePos = Low16AsSigned(ReadItem(kRightVertEyePos));
        if (rightInTenths) w.m_rightVertEyePos /= 10.0;
    }
    if (Declared(kRightPupilDiam)) {
        w.m_rightPupilDiam = ReadItem(kRightPupilDiam);
        if (w.m_rightPupilDiam < 0) w.m_rightPupilDiam = 0;
    }

    if (Declared(kVergenceAngle)) w.m_vergenceAngle = SingleFromBits(ReadItem(kVergenceAngle));
    if (Declared(kDistanceX)) w.m_distanceX = SingleFromBits(ReadItem(kDistanceX));
    if (Declared(kDistanceY)) w.m_distanceY = SingleFromBits(ReadItem(kDistanceY));
    if (Declared(kDistanceZL)) w.m_distanceZL = SingleFromBits(ReadItem(kDistanceZL));
    if (Declared(kDistanceZR)) w.m_distanceZR = SingleFromBits(ReadItem(kDistanceZR));

    if (Declared(kMhtX)) w.m_mhtX = ReadItem(kMhtX);
    if (Declared(kMhtY)) w.m_mhtY = ReadItem(kMhtY);
    if (Declared(kMhtZ)) w.m_mhtZ = ReadItem(kMhtZ);
    if (Declared(kMhtAzimuth)) w.m_mhtAzimuth = ReadItem(kMhtAzimuth);
    if (Declared(kMhtElevation)) w.m_mhtElevation = ReadItem(kMhtElevation);
    if (Declared(kMhtRoll)) w.m_mhtRoll = ReadItem(kMhtRoll);

    // The codes of the three axes follow each other, so X + axis reaches Y and Z. The four loops
    // take their bits in stream order; swapping two would misread the values after them.
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (Declared(kLeftEyeLocationX + axis)) w.m_leftEyeLocation[axis] = ReadItem(kLeftEyeLocationX + axis) / 200.0;
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (Declared(kLeftGazeX + axis)) w.m_leftGaze[axis] = ReadItem(kLeftGazeX + axis) / 1000.0;
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (Declared(kRightEyeLocationX + axis)) {
            w.m_rightEyeLocation[axis] = ReadItem(kRightEyeLocationX + axis) / 200.0;
        }
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (Declared(kRightGazeX + axis)) w.m_rightGaze[axis] = ReadItem(kRightGazeX + axis) / 1000.0;
    }

    if (Declared(kHeyePosWrtHead)) {
        w.m_heyePosWrtHead = ReadItem(kHeyePosWrtHead);
        // Tenths apply here to eye-head systems too, unlike the right-eye positions.
        if (m_tenthUnits) w.m_heyePosWrtHead /= 10.0;
    }
    if (Declared(kVeyePosWrtHead)) {
        w.m_veyePosWrtHead = ReadItem(kVeyePosWrtHead);
        if (m_tenthUnits) w.m_veyePosWrtHead /= 10.0;
    }

    if (flags & kFlagSegmentEnd) {
        w.m_segmentEnd = true;
        m_inSync = false;
    }
    // Skipped fields count before the time is taken: a record with skip count 2 lies three fields
    // after the one before it, one from the top of the method and two from here.
    m_fieldCounter = WrappingAdd(m_fieldCounter, w.m_skipCount);
    // The distance from the start field stays small even where the counter wraps.
    const int32_t fieldsSinceStart = WrappingSub(m_fieldCounter, segment.startField);
    w.m_time = FieldsToSeconds(fieldsSinceStart) + FieldsToSeconds(segment.startField);
    return 0;
}
