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

// Copies at most room - 1 characters of text and a terminator.
void CopyCut(char* to, size_t room, const char* text, size_t length)
{
    if (length > room - 1) length = room - 1;
    std::memcpy(to, text, length);
    to[length] = '\0';
}

float NumberField(FieldCursor& fields)
{
    return static_cast<float>(ParseDouble(fields.TakeField()));
}

}  // namespace

void ReaderVistrel2::ParseDataLine(char* line, DataLine& out)
{
    FieldCursor fields(line);
    fields.SkipSpaces();

    const char* timeStamp = fields.TakeField();
    CopyCut(out.time_stamp, sizeof out.time_stamp, timeStamp, std::strlen(timeStamp));
    out.frame = ParseInt32Clamped(fields.TakeField());

    // Columns 2 to 8, in column order, which is not the order of the items.
    out.cr_pos_horz = NumberField(fields);
    out.cr_pos_vert = NumberField(fields);
    out.pupil_pos_horz = NumberField(fields);
    out.pupil_pos_vert = NumberField(fields);
    out.pupil_radius = NumberField(fields);
    out.horz_gaze_coord = NumberField(fields);
    out.vert_gaze_coord = NumberField(fields);

    if (m_hasVideoColumn) {
        fields.SkipSpaces();
        char* path = fields.TakeField();
        // An empty field or a lone carriage return names no video.
        const size_t length = std::strlen(path);
        if (length > 1) {
            const char* carriageReturn = static_cast<const char*>(std::memchr(path, '\r', length));
            const size_t kept = carriageReturn != nullptr ? static_cast<size_t>(carriageReturn - path) : length;
            CopyCut(m_videoFilePath, sizeof m_videoFilePath, path, kept);
            m_videoStartFrame = out.frame;
            m_searchingVideo = false;
        }
    }

    if (m_hasMouseColumns) {
        out.mouseX = NumberField(fields);
        out.mouseY = NumberField(fields);
    }
}
