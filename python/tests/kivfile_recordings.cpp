#include "kivfile_recordings.h"

// A monocular recording of `segments` segments with `perSegment` records each at 60 Hz; in
// every segment two fields are lost after the tenth record.
MirvexFileSpec LongMirvex(int segments, int perSegment)
{
    MirvexFileSpec plan = MonocularRecording();
    plan.segments.clear();
    plan.overtimes.clear();
    for (int s = 0; s < segments; ++s) {
        MirvexSegment segment;
        segment.startTime = 600 * s;
        segment.stopTime = segment.startTime + perSegment + 2;
        segment.startVideoAnnotationCount = 10 * s;
        for (int i = 0; i < perSegment; ++i) {
            const double lost = (i == 10) ? 2 : 0;
            const uint8_t status = static_cast<uint8_t>((i % 3 == 0) ? 0x30 : (i % 3 == 1 ? 0x20 : 0x12));
            segment.records.push_back(
                {status,
                 {lost, static_cast<double>(i % 7), static_cast<double>(1000 + i), static_cast<double>(200 + i % 50),
                  static_cast<double>(-100 + i % 40), 5.0 + (i % 8) * 0.25, 0.5 * i, -0.25 * i,
                  static_cast<double>(i % 100), static_cast<double>(-(i % 60)), static_cast<double>(i * 3)},
                 0xFA});
        }
        plan.segments.push_back(segment);
        if (perSegment > 10) plan.overtimes.push_back({0, 2, s + 1, 13, 11});
    }
    return plan;
}

std::vector<VistrelSample> VideoRecording(int count, int32_t firstFrame)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(count, firstFrame);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i == 4) samples[i].videoPath = "scene_0001.avi";
        // The tracker missed the pupil on every tenth frame.
        if (i % 10 == 9) samples[i].pupilRadius = -2000;
        if (i % 15 == 14) samples[i].crVert = -2000;
    }
    return samples;
}
