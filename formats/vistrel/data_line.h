// One parsed data line of a Vistrel file: the scene video time stamp, the scene-camera frame
// number and the tracker's numbers, by column position.
#pragma once
#include <cstddef>
#include <cstdint>

// A line holds at most 399 characters before its line feed, read into a buffer of 400 bytes.
constexpr size_t kLineBufferSize = 400;
constexpr size_t kMaxLineLength = kLineBufferSize - 1;
// Later lines of 10 characters or fewer (blank lines, a lone carriage return, short remarks)
// are not records.
constexpr size_t kMinDataLineLength = 11;

// Room for the texts, terminator included; longer fields are cut to their room.
constexpr size_t kTimeStampRoom = 14;
constexpr size_t kVideoPathRoom = 260;

// A pupil or CR value equal to this (as a 32-bit float) was not obtained for the frame.
constexpr float kMissingValue = -2000.0f;

struct DataLine {
    char time_stamp[kTimeStampRoom];
    int32_t frame;
    float cr_pos_horz;
    float cr_pos_vert;
    float pupil_pos_horz;
    float pupil_pos_vert;
    float pupil_radius;
    float horz_gaze_coord;
    float vert_gaze_coord;
    // Written and read only when the file has the mouse columns.
    float mouseX;
    float mouseY;
};

// A field's text inside a line: not zero-terminated at its end.
struct FieldText {
    const char* text;
    size_t length;
};

// Reads the fields of line (zero-terminated, at most 399 characters) into out, and gives the
// video path field in *videoPath (null text when the file has no such column). Never fails.
void ParseDataLineFields(const char* line, bool hasVideoColumn, bool hasMouseColumns, DataLine& out,
                         FieldText* videoPath);
// The video path field of a line of a file that has the column.
FieldText VideoPathField(const char* line, bool hasMouseColumns);
// Whether a video path field names a video.
bool NamesVideo(const FieldText& path);
