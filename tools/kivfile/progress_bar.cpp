/*
 * Draws a one-line progress display and rewrites it in place. Advance takes the running count and
 * decides from the clock whether to draw; Draw prints the text that ProgressLine builds, and
 * Finish wipes the line once and stops later draws. With a null terminal nothing is ever drawn.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace kivfile {
namespace {

using Clock = std::chrono::steady_clock;

// The bar stays hidden for exports that end within this time, and redraws at most this often.
constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::string Grouped(int64_t value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: in 1234567 before the 2 (six
        // left) and before the 5 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

}  // namespace

std::string DurationText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    // Capped at 99:59:59, then rounded to the nearest second, so 59.6 becomes 60 and prints as
    // 1:00.
    const auto whole = static_cast<int64_t>(std::min(seconds, 359999.0) + 0.5);
    char buffer[32];
    if (whole >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    }
    return buffer;
}

// With 500 of 2000 done after 2 seconds and width 30, the fraction is 0.25, 7.5 is cut to 7 '#'
// with 23 '-', the rate is 250/s, and 1500 / 250 leaves 0:06.
std::string ProgressLine(int64_t done, int64_t total, double seconds, int width)
{
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    std::string line;
    if (total > 0) {
        // If done passes total, the clamp keeps width - filled from going negative and turning
        // into a huge size_t.
        const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
        const int filled = static_cast<int>(fraction * width);
        line = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
               "] ";
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
        line += percent;
        line += " " + Grouped(done) + "/" + Grouped(total) + " records";
    } else {
        line = Grouped(done) + " records";
    }
    line += "  " + Grouped(static_cast<int64_t>(rate)) + "/s";
    if (total > 0) {
        // -1 stands for an unknown time, which DurationText shows as --:--.
        const double left = rate > 0 ? static_cast<double>(std::max<int64_t>(total - done, 0)) / rate : -1.0;
        line += "  " + DurationText(left) + " left";
    }
    return line;
}

// m_lastDraw copies m_start, so m_start has to stay declared before it in the class.
ProgressBar::ProgressBar(std::FILE* terminal, int64_t total)
    : m_terminal(terminal), m_total(total), m_start(Clock::now()), m_lastDraw(m_start)
{
}

ProgressBar::~ProgressBar() { Finish(); }

bool ProgressBar::Wanted(bool toStandardOutput)
{
    return isatty(STDERR_FILENO) == 1 && !(toStandardOutput && isatty(STDOUT_FILENO) == 1);
}

void ProgressBar::Advance(int64_t done)
{
    if (m_terminal == nullptr || m_finished) return;
    const auto now = Clock::now();
    if (now - m_start < kFirstDraw || now - m_lastDraw < kRedraw) return;
    m_lastDraw = now;
    Draw(done, std::chrono::duration<double>(now - m_start).count());
}

void ProgressBar::Draw(int64_t done, double seconds)
{
    // The escape sequence clears the rest of the line, so a shorter text leaves nothing of a
    // longer one behind.
    std::fprintf(m_terminal, "\r%s\033[K", ProgressLine(done, m_total, seconds, kBarWidth).c_str());
    std::fflush(m_terminal);
    m_drawn = true;
}

void ProgressBar::Finish()
{
    if (m_finished) return;
    m_finished = true;
    // A draw happens only with a terminal, so m_terminal is not null here.
    if (m_drawn) {
        std::fputs("\r\033[K", m_terminal);
        std::fflush(m_terminal);
    }
}

}  // namespace kivfile
