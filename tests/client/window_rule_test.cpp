// The window rule of the client layer: the range of record numbers it gives for a window is
// exactly the set of numbers whose time (number - 1) / rate lies in [start, end), compared in
// double, for rates whose periods are not exact in binary and for windows that end exactly on
// a record's time.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "record_window.h"

namespace {

using kivclient::NumberRange;
using kivclient::Window;
using kivclient::WindowRule;

bool InWindow(int64_t number, std::optional<LONG> startMs, std::optional<LONG> endMs, double rate)
{
    const double t = static_cast<double>(number - 1) / rate;
    if (startMs && !(static_cast<double>(*startMs) / 1000.0 <= t)) return false;
    if (endMs && !(t < static_cast<double>(*endMs) / 1000.0)) return false;
    return true;
}

TEST(WindowRuleTest, TheRangeHoldsExactlyTheNumbersWhoseTimeLiesInTheWindow)
{
    const double rates[] = {30.0, 59.94, 60.0, 120.0, 1000.0 / 3.0, 29.97, 0.5, 250.0, 1.0 / 3.0};
    const LONG times[] = {0, 1, 16, 17, 33, 50, 99, 100, 101, 150, 333, 1000, 1001, 1999, 2000, 2002, 3000};
    int checked = 0;
    for (double rate : rates) {
        for (LONG start : times) {
            for (LONG end : times) {
                if (end < start) continue;
                for (int open = 0; open < 3; ++open) {
                    const std::optional<LONG> startMs = open == 1 ? std::nullopt : std::optional<LONG>(start);
                    const std::optional<LONG> endMs = open == 2 ? std::nullopt : std::optional<LONG>(end);
                    const NumberRange range = WindowRule(Window{std::nullopt, startMs, endMs}, u"").Range(rate);
                    for (int64_t n = 1; n <= 1200; ++n) {
                        const bool inRange = n >= range.first && n <= range.last;
                        ASSERT_EQ(inRange, InWindow(n, startMs, endMs, rate))
                            << "rate " << rate << " window " << start << " to " << end << " open " << open << " n " << n;
                    }
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST(WindowRuleTest, WindowsAtTheEdges)
{
    const auto rangeOf = [](std::optional<LONG> start, std::optional<LONG> end, double rate) {
        return WindowRule(Window{std::nullopt, start, end}, u"").Range(rate);
    };
    // At 60 Hz, 0 to 100 ms holds fields 1 to 6; 100 ms is the time of field 7, which is out.
    EXPECT_EQ(rangeOf(0, 100, 60.0).first, 1);
    EXPECT_EQ(rangeOf(0, 100, 60.0).last, 6);
    // A start before the segment's start begins with the first number.
    EXPECT_EQ(rangeOf(-50, 20, 30.0).first, 1);
    // An empty window, and one that ends before the first record's time.
    const NumberRange empty = rangeOf(500, 500, 60.0);
    EXPECT_GT(empty.first, empty.last);
    EXPECT_LT(rangeOf(-100, -10, 60.0).last, 1);
    // Open ends.
    EXPECT_EQ(rangeOf(std::nullopt, std::nullopt, 60.0).first, 1);
    EXPECT_EQ(rangeOf(std::nullopt, std::nullopt, 60.0).last, std::numeric_limits<int64_t>::max());
    // Far times and extreme rates stay numbers far behind any record, without overflow.
    const NumberRange far = rangeOf(std::numeric_limits<LONG>::max(), std::nullopt, 1e300);
    EXPECT_GT(far.first, int64_t{1} << 40);
    const NumberRange tiny = rangeOf(1, std::numeric_limits<LONG>::max(), 1e-300);
    EXPECT_GT(tiny.first, tiny.last);
}

TEST(WindowRuleTest, AWindowThatEndsBeforeItStartsIsAUsageFailure)
{
    try {
        WindowRule(Window{1, 200, 100}, u"file.eyd");
        FAIL() << "the window was taken";
    } catch (const kivclient::Failure& failure) {
        EXPECT_EQ(failure.Kind(), kivclient::FailureKind::Usage);
        EXPECT_EQ(failure.Message(), u"file.eyd: the time window ends before it starts");
    }
}

}  // namespace
