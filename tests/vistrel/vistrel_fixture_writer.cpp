/*
 * Builds the text of a comma-separated recording in memory, for tests to save and open. A sample
 * becomes one line of text in SampleText, and Line adds it with the current line end to a single
 * growing buffer, while Raw adds bytes alone. Calls take effect in the order they are chained, so
 * the header has to come before the samples.
 */
#include "vistrel_fixture_writer.h"

#include <charconv>
#include <cstdio>

namespace {

std::string Number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so the end it returns bounds the string. It also
    // ignores the locale.
    return std::string(buffer, result.ptr);
}

}  // namespace

VistrelWriter& VistrelWriter::Line(const std::string& text)
{
    m_text += text;
    m_text += m_lineEnd;
    return *this;
}

VistrelWriter& VistrelWriter::Samples(const std::vector<VistrelSample>& samples)
{
    for (const VistrelSample& sample : samples) Sample(sample);
    return *this;
}

VistrelWriter& VistrelWriter::Raw(const std::string& bytes)
{
    m_text += bytes;
    return *this;
}

std::string VistrelWriter::HeaderText(VistrelLayout layout)
{
    std::string text = "Avi TimeStamp,Frame,CR x,CR y,Pupil x,Pupil y,Pupil radius,Gaze x,Gaze y";
    if (layout.videoColumn) text += ",AVI file path";
    if (layout.mouseColumns) text += ",Mouse x,Mouse y";
    return text;
}

std::string VistrelWriter::SampleText(const VistrelSample& s, VistrelLayout layout)
{
    std::string text = s.timeStamp + "," + std::to_string(s.frame);
    for (double value : {s.crHorz, s.crVert, s.pupilHorz, s.pupilVert, s.pupilRadius, s.gazeHorz, s.gazeVert}) {
        text += "," + Number(value);
    }
    if (layout.videoColumn) text += "," + s.videoPath;
    if (layout.mouseColumns) text += "," + Number(s.mouseX) + "," + Number(s.mouseY);
    return text;
}

std::string VistrelWriter::TimeStamp(int64_t hundredths)
{
    char buffer[48];
    // Hours are not wrapped, the other parts are: 366150 hundredths give 01:01:01:50.
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(hundredths / 360000),
                  static_cast<long long>(hundredths / 6000 % 60), static_cast<long long>(hundredths / 100 % 60),
                  static_cast<long long>(hundredths % 100));
    return buffer;
}

std::vector<VistrelSample> VistrelWriter::Recording(int count, int32_t firstFrame)
{
    std::vector<VistrelSample> samples;
    for (int i = 0; i < count; ++i) {
        VistrelSample s;
        // Multiplying before dividing keeps the truncation from adding up: i = 299 gives 996
        // hundredths, where 3 per frame would give 897.
        s.timeStamp = TimeStamp(static_cast<int64_t>(i) * 10 / 3);
        s.frame = firstFrame + i;
        s.crHorz = 100 + i;
        s.crVert = 200 + i * 0.5;
        s.pupilHorz = 300 + i;
        s.pupilVert = 400 - i;
        s.pupilRadius = 10 + (i % 4) * 0.25;
        s.gazeHorz = 320.5 + i;
        s.gazeVert = 240.25 - i;
        s.mouseX = i;
        s.mouseY = -i;
        samples.push_back(s);
    }
    return samples;
}
