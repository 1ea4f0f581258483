// ParseDataLine: the fields of a data line, by position. There is no quoting and no escape
// character. Each field is read in one pass: a number field by the number conversion, which
// stops at the comma behind it, a text field up to its comma.
#include "data_line.h"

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
    explicit FieldCursor(const char* line) : m_cursor(line) {}

    // Only the space character counts here, not tabs or carriage returns.
    void SkipSpaces()
    {
        while (*m_cursor == ' ') ++m_cursor;
    }

    float TakeNumber()
    {
        const char* end = nullptr;
        const float value = ParseDoubleAsSingle(m_cursor, &end);
        MovePastComma(end);
        return value;
    }

    int32_t TakeInteger()
    {
        const char* end = nullptr;
        const int32_t value = ParseInt32Clamped(m_cursor, &end);
        MovePastComma(end);
        return value;
    }

    FieldText TakeText()
    {
        const char* field = m_cursor;
        const char* comma = std::strchr(field, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - field) : std::strlen(field);
        if (comma != nullptr) m_cursor = comma + 1;
        return FieldText{field, length};
    }

private:
    // A number never holds a comma, so the field's comma lies at or behind where the number
    // ended; mostly right there.
    void MovePastComma(const char* from)
    {
        const char* comma = *from == ',' ? from : std::strchr(from, ',');
        if (comma != nullptr) m_cursor = comma + 1;
    }

    const char* m_cursor;
};

}  // namespace

void ParseDataLineFields(const char* line, bool hasVideoColumn, bool hasMouseColumns, DataLine& out,
                         FieldText* videoPath)
{
    FieldCursor cursor(line);
    cursor.SkipSpaces();
    // Cut to its room of 13 characters.
    const FieldText stamp = cursor.TakeText();
    const size_t kept = stamp.length < kTimeStampRoom - 1 ? stamp.length : kTimeStampRoom - 1;
    std::memcpy(out.time_stamp, stamp.text, kept);
    out.time_stamp[kept] = '\0';
    out.frame = cursor.TakeInteger();
    // Columns 2 to 8: CR h, CR v, pupil h, pupil v, pupil radius, gaze h, gaze v.
    out.cr_pos_horz = cursor.TakeNumber();
    out.cr_pos_vert = cursor.TakeNumber();
    out.pupil_pos_horz = cursor.TakeNumber();
    out.pupil_pos_vert = cursor.TakeNumber();
    out.pupil_radius = cursor.TakeNumber();
    out.horz_gaze_coord = cursor.TakeNumber();
    out.vert_gaze_coord = cursor.TakeNumber();
    *videoPath = FieldText{nullptr, 0};
    if (hasVideoColumn) {
        cursor.SkipSpaces();
        *videoPath = cursor.TakeText();
    }
    if (hasMouseColumns) {
        out.mouseX = cursor.TakeNumber();
        out.mouseY = cursor.TakeNumber();
    }
}

FieldText VideoPathField(const char* line, bool hasMouseColumns)
{
    (void)hasMouseColumns;  // the mouse columns come after the path
    FieldCursor cursor(line);
    cursor.SkipSpaces();
    for (int column = 0; column < 9; ++column) cursor.TakeText();
    cursor.SkipSpaces();
    return cursor.TakeText();
}

bool NamesVideo(const FieldText& path)
{
    // An empty field or one of a single character (a lone carriage return) names no video.
    return path.text != nullptr && path.length >= 2;
}

void ReaderVistrel2::ParseDataLine(const char* line, DataLine& out)
{
    FieldText path;
    ParseDataLineFields(line, m_hasVideoColumn, m_hasMouseColumns, out, &path);
    // On every parsed line, so the video always comes from the most recent line naming one.
    if (NamesVideo(path)) StoreVideoPath(path, out.frame);
}

void ReaderVistrel2::SearchVideoPath(const char* line)
{
    // What parsing the line would do to the video information, without converting the
    // numbers that the search drops anyway.
    if (!m_hasVideoColumn) return;
    const FieldText path = VideoPathField(line, m_hasMouseColumns);
    if (!NamesVideo(path)) return;
    FieldCursor frame(line);
    frame.SkipSpaces();
    frame.TakeText();
    StoreVideoPath(path, frame.TakeInteger());
}

void ReaderVistrel2::StoreVideoPath(const FieldText& path, int32_t frame)
{
    // Cut at the first carriage return, and to the room of 259 characters.
    size_t length = 0;
    while (length < path.length && path.text[length] != '\r') ++length;
    if (length > sizeof m_videoFilePath - 1) length = sizeof m_videoFilePath - 1;
    std::memcpy(m_videoFilePath, path.text, length);
    m_videoFilePath[length] = '\0';
    m_videoStartFrame = frame;
    m_searchingVideo = false;
}
