// CBinocPoint: one decoded record of a Zaltor-format file, held by value. An empty record
// has every field 0 (false, 0.0).
#pragma once
#include <cstdint>

class CBinocPoint {
public:
    int32_t m_segment = 0;      // number of the segment the record belongs to
    uint8_t m_skipCount = 0;    // video fields that passed without a record before this one
    double m_horzEyePos = 0.0;  // eye position of the left (or only) eye
    double m_vertEyePos = 0.0;
    int32_t m_pupilDiam = 0;  // never negative
    int32_t m_xdat = 0;       // external data, left (or only); carried between records
    int32_t m_markValue = 0;
    int32_t m_sceneNumber = 0;
    double m_pogMagnitude = 0.0;  // point-of-gaze magnitude, left (or only) eye
    int32_t m_mhtX = 0;
    int32_t m_mhtY = 0;
    int32_t m_mhtZ = 0;
    int32_t m_mhtAzimuth = 0;
    int32_t m_mhtElevation = 0;
    int32_t m_mhtRoll = 0;
    int32_t m_rightPupilDiam = 0;  // never negative
    double m_heyePosWrtHead = 0.0;
    double m_veyePosWrtHead = 0.0;
    bool m_segmentEnd = false;  // the record ends its segment
    double m_time = 0.0;        // seconds
    double m_rightHorzEyePos = 0.0;
    double m_rightVertEyePos = 0.0;
    int32_t m_rightXdat = 0;
    int32_t m_rightSceneNumber = 0;
    double m_rightPogMagnitude = 0.0;
    double m_leftEyeLocation[3] = {0.0, 0.0, 0.0};  // X, Y, Z
    double m_leftGaze[3] = {0.0, 0.0, 0.0};
    double m_rightEyeLocation[3] = {0.0, 0.0, 0.0};
    double m_rightGaze[3] = {0.0, 0.0, 0.0};
    double m_vergenceAngle = 0.0;
    double m_distanceX = 0.0;
    double m_distanceY = 0.0;
    double m_distanceZL = 0.0;
    double m_distanceZR = 0.0;
};
