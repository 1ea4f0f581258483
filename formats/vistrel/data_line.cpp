// ParseDataLine: the fields of a data line, by position. There is no quoting and no escape
// character; field ends are overwritten with terminating zeros.
#include <cstring>

#include "number_parsing.h"
#include "reader_vistrel2.h"

namespace {

// Walks a line field by field. When no comma follows, the field is the rest of the line
// and the cursor stays where it is, so every later field reads that same text again: a
// line with fewer fields than expected gives each missing field the value of the last
// field present.
class FieldCursor {
public:
    explicit FieldCursor(char* line) : m_cursor(line) {}

    // Only the space character counts here, not tabs or carriage returns.
    void SkipSpaces()
    {
        while (*m_cursor == ' ') ++m_cursor;
    }

    char* TakeField()
    {
        char* field = m_cursor;
        char* comma = std::strchr(m_cursor, ',');
        if (comma != nullptr) {
            *comma = '\0';
            m_cursor = comma + 1;
        }
        return field;
    }

private:
    char* m_cursor;
};

// The texts of one data line's columns, each zero-terminated inside the line.
struct DataLineFields {
    const char* timeStamp;
    const char* frame;
    // Columns 2 to 8, in column order: CR h, CR v, pupil h, pupil v, pupil radius, gaze h, gaze v.
    const char* numbers[7];
    // Null when the file has no such column.
    const char* videoPath;
    const char* mouseX;
    const char* mouseY;
};

// One cut serves the whole parse and the open's search for a video path alike, so both
// see the same path field.
DataLineFields CutDataLine(char* line, bool hasVideoColumn, bool hasMouseColumns)
{
    DataLineFields fields = {};
    FieldCursor cursor(line);
    cursor.SkipSpaces();
    fields.timeStamp = cursor.TakeField();
    fields.frame = cursor.TakeField();
    for (const char*& number : fields.numbers) number = cursor.TakeField();
    if (hasVideoColumn) {
        cursor.SkipSpaces();
        fields.videoPath = cursor.TakeField();
    }
    if (hasMouseColumns) {
        fields.mouseX = cursor.TakeField();
        fields.mouseY = cursor.TakeField();
    }
    return fields;
}

// An empty field or one of a single character (a lone carriage return) names no video.
bool NamesVideo(const char* path)
{
    return path != nullptr && path[0] != '\0' && path[1] != '\0';
}

float NumberOf(const char* field)
{
    return static_cast<float>(ParseDouble(field));
}

}  // namespace

void ReaderVistrel2::ParseDataLine(char* line, DataLine& out)
{
    const DataLineFields fields = CutDataLine(line, m_hasVideoColumn, m_hasMouseColumns);

    // Cut to its room of 13 characters.
    std::strncpy(out.time_stamp, fields.timeStamp, sizeof out.time_stamp - 1);
    out.time_stamp[sizeof out.time_stamp - 1] = '\0';
    out.frame = ParseInt32Clamped(fields.frame);
    out.cr_pos_horz = NumberOf(fields.numbers[0]);
    out.cr_pos_vert = NumberOf(fields.numbers[1]);
    out.pupil_pos_horz = NumberOf(fields.numbers[2]);
    out.pupil_pos_vert = NumberOf(fields.numbers[3]);
    out.pupil_radius = NumberOf(fields.numbers[4]);
    out.horz_gaze_coord = NumberOf(fields.numbers[5]);
    out.vert_gaze_coord = NumberOf(fields.numbers[6]);

    // On every parsed line, so the video always comes from the most recent line naming one.
    if (NamesVideo(fields.videoPath)) StoreVideoPath(fields.videoPath, out.frame);

    if (m_hasMouseColumns) {
        out.mouseX = NumberOf(fields.mouseX);
        out.mouseY = NumberOf(fields.mouseY);
    }
}

void ReaderVistrel2::SearchVideoPath(char* line)
{
    // What parsing the line would do to the video information, without converting the
    // numbers that the search drops anyway.
    const DataLineFields fields = CutDataLine(line, m_hasVideoColumn, m_hasMouseColumns);
    if (NamesVideo(fields.videoPath)) StoreVideoPath(fields.videoPath, ParseInt32Clamped(fields.frame));
}

void ReaderVistrel2::StoreVideoPath(const char* path, int32_t frame)
{
    // Cut at the first carriage return, and to the room of 259 characters.
    size_t length = std::strcspn(path, "\r");
    if (length > sizeof m_videoFilePath - 1) length = sizeof m_videoFilePath - 1;
    std::memcpy(m_videoFilePath, path, length);
    m_videoFilePath[length] = '\0';
    m_videoStartFrame = frame;
    m_searchingVideo = false;
}
