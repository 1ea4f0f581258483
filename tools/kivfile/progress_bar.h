// The progress bar of a long export: records done, rate and time left, redrawn in place on
// standard error. It shows only when standard error is a terminal that the records are not
// written to, and only once an export has run for a moment, so short runs and redirected runs
// see nothing of it.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kivfile {

class ProgressBar {
public:
    // total: the records expected (0 when unknown).
    ProgressBar(std::FILE* terminal, int64_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Whether the bar draws at all: standard error is a terminal, and the records do not go to
    // that terminal as well (toStandardOutput and standard output a terminal).
    static bool Wanted(bool toStandardOutput);

    void Advance(int64_t done);
    // Wipes the bar's line.
    void Finish();

private:
    void Draw(int64_t done, double seconds);

    std::FILE* m_terminal;
    int64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
    bool m_drawn = false;
    bool m_finished = false;
};

// "1:02:05" or "2:05" from seconds.
std::string DurationText(double seconds);
// The bar's line for done of total records after seconds: "[#####-----]  50% 1,200/2,400 records  600/s  0:02 left".
std::string ProgressLine(int64_t done, int64_t total, double seconds, int width);

}  // namespace kivfile
