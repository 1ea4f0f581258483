// Recordings that the Python tests and the session test share, built with the project's
// fixture writers.
#pragma once
#include <cstdint>
#include <vector>

#include "mirvex_fixture_writer.h"
#include "vistrel_fixture_writer.h"

// A monocular Mirvex recording of `segments` segments with `perSegment` records each at 60 Hz;
// in every segment two fields are lost after the tenth record.
MirvexFileSpec LongMirvex(int segments, int perSegment);
// A Vistrel recording with the video and mouse columns: the video is first named on the fifth
// line, every tenth frame lacks the pupil and every fifteenth the corneal reflex.
std::vector<VistrelSample> VideoRecording(int count, int32_t firstFrame);
