// Builds Vistrel files byte by byte: a column-name row, data lines from values in column
// order, optional CR LF line ends, blank, short and free-form lines, and a video path on
// whichever line a test chooses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Which optional columns the data lines carry; the header line names them.
struct VistrelLayout {
    bool videoColumn = false;
    bool mouseColumns = false;
};

// One data line's values by meaning; the writer puts them in column order.
struct VistrelSample {
    std::string timeStamp = "00:00:00:00";
    int32_t frame = 0;
    double crHorz = 0, crVert = 0;
    double pupilHorz = 0, pupilVert = 0, pupilRadius = 0;
    double gazeHorz = 0, gazeVert = 0;
    // Written only with the video column; empty names no video.
    std::string videoPath;
    // Written only with the mouse columns.
    double mouseX = 0, mouseY = 0;
};

class VistrelWriter {
public:
    explicit VistrelWriter(VistrelLayout layout = {}) : m_layout(layout) {}

    // Every line written afterwards ends in CR LF instead of LF.
    VistrelWriter& CrLf(bool on = true)
    {
        m_lineEnd = on ? "\r\n" : "\n";
        return *this;
    }
    // Line 1 with the column names of the layout.
    VistrelWriter& Header() { return Line(HeaderText(m_layout)); }
    // Any line (a header of a test's own, a blank or short line, a malformed data line),
    // followed by the line end.
    VistrelWriter& Line(const std::string& text);
    VistrelWriter& Sample(const VistrelSample& sample) { return Line(SampleText(sample, m_layout)); }
    VistrelWriter& Samples(const std::vector<VistrelSample>& samples);
    // Bytes as they are, with no line end (a last line without a line feed, for instance).
    VistrelWriter& Raw(const std::string& bytes);

    const std::string& Text() const { return m_text; }

    // The column names, holding "Avi TimeStamp" and "Frame", plus "AVI file path" and
    // "Mouse x" as the layout asks.
    static std::string HeaderText(VistrelLayout layout);
    // A data line without its line end. Numbers are written in their shortest form, always
    // with a point.
    static std::string SampleText(const VistrelSample& sample, VistrelLayout layout);
    // "hh:mm:ss:cc" for a time in hundredths of a second.
    static std::string TimeStamp(int64_t hundredths);
    // count consecutive frames of a 30 Hz recording from firstFrame on, with time stamps to
    // match and values that differ from line to line; no video path.
    static std::vector<VistrelSample> Recording(int count, int32_t firstFrame);

private:
    VistrelLayout m_layout;
    std::string m_lineEnd = "\n";
    std::string m_text;
};
