// The reader contract's shared bodies and the state every reader shares: the last-error
// text, the time text, number parsing and the checked byte cursor.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "byte_cursor.h"
#include "kiv_client.h"
#include "kiv_platform_ext.h"
#include "last_error.h"
#include "number_parsing.h"
#include "reader_base.h"
#include "time_text.h"

namespace {

// Records what the shared FindRecordByTime asks of FindRecord.
class RecordingReader final : public ReaderBase {
public:
    // The base class's rate is set directly, so a test can use rates such as 0, infinity or NaN
    // without opening a file.
    explicit RecordingReader(double rate) { m_updateRate = rate; }
    HRESULT OpenFileForReading(BSTR, LONG*, SAFEARRAY**, LONG*, LONG*) override { return E_FAIL; }
    HRESULT CloseFile() override { return S_OK; }
    // Keeps the arguments and hands back whatever result holds, so a test can check both what the
    // shared code asked for and that the answer comes back unchanged.
    HRESULT FindRecord(LONG segment_number, LONG video_field_number) override
    {
        askedSegment = segment_number;
        askedField = video_field_number;
        return result;
    }
    HRESULT ReadDataRecord(SAFEARRAY**, LONG*) override { return E_FAIL; }
    HRESULT GetSegmentInfo(LONG, LONG*, double*, double*, LONG*, LONG*) override { return E_FAIL; }
    HRESULT GetOvertimeInfo(LONG, LONG*, LONG*, LONG*, LONG*) override { return E_FAIL; }
    HRESULT GetFileInfo(KIVFile_HeaderData*) override { return E_FAIL; }
    // -99 is neither a segment nor a field that the cases below expect, so a search that was not
    // made shows as a mismatch.
    LONG askedSegment = -99, askedField = -99;
    HRESULT result = S_OK;
};

TEST(FindRecordByTime, TurnsMillisecondsIntoAFieldWithTheRate)
{
    struct Case {
        double rate;
        LONG ms;
        LONG field;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The field is ms * rate / 1000 rounded down: 1000 ms at 59.94 gives 59.94, so 59, and -10 ms
    // at 60 gives -0.6, so -1 where truncation would give 0. An infinite rate with 0 ms is
    // infinity times zero, a NaN, and so ends at field 0.
    const Case cases[] = {
        {60.0, 1500, 90},
        {59.94, 1000, 59},
        {60.0, -10, -1},
        {0.0, 123456, 0},
        {60.0, 0, 0},
        // Results beyond int32 are held to its range; NaN gives field 0.
        {1e12, 2000000000, std::numeric_limits<LONG>::max()},
        {1e12, -2000000000, std::numeric_limits<LONG>::min()},
        {inf, 0, 0},
        {inf, 5, std::numeric_limits<LONG>::max()},
        {std::nan(""), 5, 0},
    };
    for (const Case& c : cases) {
        RecordingReader reader(c.rate);
        // Even when the search fails, the field must be written and the failure passed on.
        reader.result = E_FAIL;
        LONG field = -12345;
        EXPECT_EQ(reader.FindRecordByTime(3, c.ms, &field), E_FAIL);
        EXPECT_EQ(field, c.field) << c.ms << " ms at " << c.rate;
        EXPECT_EQ(reader.askedField, c.field);
        EXPECT_EQ(reader.askedSegment, 3);
    }
}

TEST(ReaderBase, ExactRateIsTakenAsGivenAndVideoInfoIsEmpty)
{
    RecordingReader reader(60.0);
    // A rate of 0 must replace the 60 given above: at 60, 999999 ms would be field 59999 instead
    // of 0.
    EXPECT_EQ(reader.SetExactUpdateRate(0.0), S_OK);
    LONG field = -1;
    EXPECT_EQ(reader.FindRecordByTime(1, 999999, &field), S_OK);
    EXPECT_EQ(field, 0);
    VARIANT_BOOL isCsv = VARIANT_TRUE;
    BSTR video = SysAllocString(OLESTR("stale"));
    // GetVideoFileInfo overwrites the out pointer with null and does not free what it held, so a
    // second pointer is kept to free the string by.
    BSTR stale = video;
    LONG start = 7;
    EXPECT_EQ(reader.GetVideoFileInfo(&isCsv, &video, &start), S_OK);
    SysFreeString(stale);
    EXPECT_EQ(isCsv, VARIANT_FALSE);
    EXPECT_EQ(video, nullptr);
    EXPECT_EQ(start, 0);
}

// Taking must return S_OK also when there is no text to hand out. The tests see a null pointer as
// "<null>", which keeps it apart from an empty text.
std::string Take()
{
    Bstr text;
    EXPECT_EQ(TakeLastErrorText(text.out()), S_OK);
    return text.utf8();
}

TEST(LastError, TakeHandsOutTheTextOnceThenNull)
{
    // Emptying leaves an empty string, not null, so the first take gives "" and the second gives
    // null. It also replaces whatever text an earlier test left behind.
    EmptyLastErrorText();
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(Take(), "<null>");
    EXPECT_EQ(ReportFailure(OLESTR("Illegal file format")), E_FAIL);
    EXPECT_EQ(Take(), "Illegal file format");
    EXPECT_EQ(Take(), "<null>");
    // Narrow messages are widened through the ANSI code page.
    EXPECT_EQ(ReportFailureNarrow("Key not found: M\xFCller"), E_FAIL);
    // The single ANSI byte FC is u with an umlaut, which in UTF-8 becomes the two bytes C3 BC.
    EXPECT_EQ(Take(), "Key not found: M\xC3\xBCller");
}

TEST(LastError, AllocationFailuresLeaveTheTextAsItWas)
{
    ASSERT_EQ(SetLastErrorText(OLESTR("first")), S_OK);
    // The next allocation fails, so no copy of "second" can be made. The caller then gets
    // E_OUTOFMEMORY in place of E_FAIL, and the older text must survive.
    KivPlatformFailAllocation(1);
    EXPECT_EQ(ReportFailure(OLESTR("second")), E_OUTOFMEMORY);
    EXPECT_EQ(Take(), "first");
    // A copy that cannot be made gives null, and the text is still taken.
    ASSERT_EQ(SetLastErrorText(OLESTR("third")), S_OK);
    KivPlatformFailAllocation(1);
    // Take expects S_OK here too, so a failed copy shows up as a null text and not as an error
    // code. The second take proves that the text was cleared and not kept for a retry.
    EXPECT_EQ(Take(), "<null>");
    EXPECT_EQ(Take(), "<null>");
}

TEST(LastError, ThreadsReplaceAndTakeWholeMessages)
{
    // The messages differ in length and wording, so a text that was cut short or mixed from two of
    // them matches none.
    const std::vector<std::u16string> messages = {u"Cannot open the file. Make sure it exists",
                                                  u"Error: file is too short", u"Illegal file format"};
    std::vector<std::thread> threads;
    std::vector<bool> whole(4, true);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Adding t makes the threads start at different messages, so they tend to replace
                // each other's text with a different one.
                SetLastErrorText(messages[static_cast<size_t>(i + t) % messages.size()].c_str());
                BSTR taken = nullptr;
                TakeLastErrorText(&taken);
                // Null is a valid outcome: another thread may have taken the text between this
                // thread's set and its take.
                if (taken != nullptr) {
                    // The length comes from the BSTR itself and not from a terminator, so a wrong
                    // length is caught as well as wrong characters.
                    const std::u16string text(taken, SysStringLen(taken));
                    bool known = false;
                    for (const auto& m : messages) known = known || text == m;
                    if (!known) whole[static_cast<size_t>(t)] = false;
                }
                SysFreeString(taken);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (bool ok : whole) EXPECT_TRUE(ok);
}

TEST(SplitTime, HoursMinutesAndClampedSeconds)
{
    struct Case {
        double x;
        int hours, minutes;
        double seconds;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds stop at 59.999, because 59.9996 printed with three decimals would read 60.000. A
    // negative time keeps its sign in the parts, so -0.5 has -0.5 seconds. Huge times are held to
    // int32 seconds: 2147483647 / 3600 gives 596523 hours. A null text means that just the hours
    // are checked.
    const Case cases[] = {
        {3725.5, 1, 2, 5.5, " 1:02:05.500"},
        {59.9996, 0, 0, 59.999, " 0:00:59.999"},
        {86399.9999, 23, 59, 59.999, "23:59:59.999"},
        {0.0, 0, 0, 0.0, " 0:00:00.000"},
        {360000.25, 100, 0, 0.25, "100:00:00.250"},
        {-0.5, 0, 0, -0.5, " 0:00:-0.500"},
        // Times that are not finite, or beyond an int32 count of seconds, stay within the text's room.
        {inf, 0, 0, 0.0, " 0:00:00.000"},
        {std::nan(""), 0, 0, 0.0, " 0:00:00.000"},
        {1e300, 596523, 0, 0.0, nullptr},
        {-1e300, -596523, 0, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        const SplitTimeParts parts = SplitTime(c.x);
        EXPECT_EQ(parts.hours, c.hours) << c.x;
        if (c.text == nullptr) continue;
        EXPECT_EQ(parts.minutes, c.minutes) << c.x;
        EXPECT_DOUBLE_EQ(parts.seconds, c.seconds) << c.x;
        Bstr text;
        ASSERT_EQ(MakeTimeText(c.x, text.out()), S_OK);
        EXPECT_EQ(text.utf8(), c.text);
    }
    // 19 characters leave one of the buffer's 20 for a terminator. 2147483000.75 is 596523 hours,
    // 3 minutes and 20.75 seconds, so it fills the hours to six digits, and the negative values
    // add signs.
    for (double x : {1e300, -1e300, -2147483000.75, 2147483000.75}) {
        OLECHAR buffer[20];
        EXPECT_LE(FormatTimeText(x, buffer), 19);
    }
}

// The text is printf's "%2d:%02d:%06.3f" of the split parts (in the C locale), also for seconds
// near and at the ties of the third decimal, where rounding goes to the even neighbour of the
// exact binary value.
TEST(SplitTime, TheTextIsPrintfsForEverySecondsValue)
{
    // 0.0625 and 0.1875 are exact in binary and so true ties: they print as 0.062 and 0.188, both
    // with an even last digit. 1.0005 has no exact binary form, so the side on which its stored
    // value lies decides.
    std::vector<double> values = {0.0625, 0.1875, 1.0005, 2.0005, 59.9985, 59.9995, 0.0005, 0.0015, 30.0,
                                  0.000499999999, 0.0005000001, 12.3455, 7.2365, -0.0, -0.0005, -12.3456};
    // Steps of 7 ms cover the minute up to 59.997 s, with offsets that put values on, just below
    // and just above the halfway points between two milliseconds.
    for (int k = 0; k <= 60000; k += 7) {
        const double x = k / 1000.0;
        for (double offset : {0.0, 0.0005, -0.0005, 0.00049999, 0.00050001, 1e-9, -1e-9}) values.push_back(x + offset);
    }
    // A fixed seed gives the same values on each run. The upper 53 bits divided by 2^53 give a
    // fraction below 1, and the factor 7200 spreads it over two hours, so minutes and hours vary
    // too.
    uint64_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        values.push_back(static_cast<double>(state >> 11) / static_cast<double>(uint64_t{1} << 53) * 7200.0);
    }
    std::setlocale(LC_NUMERIC, "C");
    for (double x : values) {
        // The expected text is built from SplitTime's own parts, so this loop checks the
        // formatting alone; the clamping is checked by the cases of the test above.
        const SplitTimeParts parts = SplitTime(x);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%2d:%02d:%06.3f", parts.hours, parts.minutes, parts.seconds);
        OLECHAR buffer[20];
        const int length = FormatTimeText(x, buffer);
        ASSERT_EQ(std::string(buffer, buffer + length), std::string(expected)) << x;
    }
}

// Restores the C numeric locale after a test that sets a decimal-comma one.
class DecimalCommaLocale : public ::testing::Test {
protected:
    // setlocale returns null for a locale that is not installed and changes nothing, so the first
    // name that works is used. If none does, active stays false and the test fails instead of
    // passing in the C locale.
    void SetUp() override
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                active = true;
                break;
            }
        }
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
    bool active = false;
};

TEST_F(DecimalCommaLocale, TextsAndNumbersKeepThePoint)
{
    ASSERT_TRUE(active) << "no decimal-comma locale: scripts/install-deps makes de_DE.UTF-8";
    Bstr text;
    ASSERT_EQ(MakeTimeText(3725.5, text.out()), S_OK);
    EXPECT_EQ(text.utf8(), " 1:02:05.500");
    // strtod would follow the locale here, stop at the point and give 1.
    EXPECT_DOUBLE_EQ(ParseDouble("1.5"), 1.5);
}

TEST(ParseDouble, AcceptsTheCForms)
{
    struct Case {
        const char* text;
        double value;
        size_t used;
    };
    // used counts from the start of the text, leading blanks included: "  -2.25e2x" is two blanks
    // and seven characters, so 9. An exponent without digits is left unread, and a text without a
    // number uses nothing, not even its sign.
    const Case cases[] = {
        {"1.5", 1.5, 3},       {"  -2.25e2x", -225.0, 9}, {"+.5", 0.5, 3},  {"7.", 7.0, 2},
        {"1e", 1.0, 1},        {"abc", 0.0, 0},           {"-", 0.0, 0},    {".", 0.0, 0},
        {"1,5", 1.0, 1},       {"1e400", HUGE_VAL, 5},    {"1e-400", 0.0, 6}, {"  12  ", 12.0, 4},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(ParseDouble(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
    EXPECT_TRUE(std::isinf(ParseDouble("-inf")));
    EXPECT_TRUE(std::isnan(ParseDouble("nan")));
}

TEST(ParseDouble, FastPathsGiveTheGeneralConversionsBits)
{
    // Numbers as files write them: up to 21 digits, the point anywhere, with and without an
    // exponent; each must give strtod's double bit for bit, and that double narrowed to a
    // single, also where the single is taken from an estimate.
    std::mt19937_64 random(20261225);
    char text[64];
    for (int i = 0; i < 400000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 21);
        std::string number;
        for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + random() % 10);
        // The position may be 0 or the full length, so forms such as ".25" and "25." occur. The
        // exponent is added afterwards, which keeps the point out of it.
        if (random() % 4 != 0) number.insert(random() % (number.size() + 1), ".");
        if (random() % 5 == 0) number += "e" + std::to_string(static_cast<int>(random() % 60) - 30);
        if (random() % 3 == 0) number.insert(0, "-");
        std::snprintf(text, sizeof text, "%s", number.c_str());
        const double expected = std::strtod(text, nullptr);
        const double value = ParseDouble(text);
        // The bytes are compared because == would take -0.0 and 0.0 as equal.
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
        const float single = ParseDoubleAsSingle(text);
        // The reference is the double narrowed, not the single nearest to the decimal text;
        // rounding twice can give a different single.
        const float narrowed = static_cast<float>(expected);
        ASSERT_EQ(std::memcmp(&single, &narrowed, sizeof single), 0) << text;
    }
    // Doubles written in their shortest form, as the recorders write them (17 digits mostly).
    for (int i = 0; i < 200000; ++i) {
        const double x = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 70)) *
                         (random() % 2 ? 1 : -1);
        std::snprintf(text, sizeof text, "%.17g", x);
        const float single = ParseDoubleAsSingle(text);
        const float narrowed = static_cast<float>(std::strtod(text, nullptr));
        ASSERT_EQ(std::memcmp(&single, &narrowed, sizeof single), 0) << text;
    }
    // Halfway between two singles, in few digits: an estimate of the double must not settle
    // on either side; strtod's double ties to the even single.
    for (int k = 0; k < 12; ++k) {
        for (const double side : {0.0, 1.0}) {
            // Singles from 2^(23-k) up to the next power of two are 2^-k apart, so adding 2^(-k-1)
            // lands halfway. For k = 0 that gives 8388608.5, which ties to 8388608, and 8388609.5,
            // which ties to 8388610. The k + 1 decimals printed below write the value exactly.
            const double midpoint = std::ldexp(1.0, 23 - k) + std::ldexp(side, -k) + std::ldexp(1.0, -k - 1);
            std::snprintf(text, sizeof text, "%.*f", k + 1, midpoint);
            const float single = ParseDoubleAsSingle(text);
            const float narrowed = static_cast<float>(std::strtod(text, nullptr));
            ASSERT_EQ(std::memcmp(&single, &narrowed, sizeof single), 0) << text;
        }
    }
}

TEST(ParseInt32Clamped, DefinedOnEveryDigitRun)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Values beyond the range stop at its ends, and a text without a leading number gives 0, just
    // as "0" would. The minimum is written as -2147483647 - 1 because 2147483648 does not fit an
    // int.
    const Case cases[] = {
        {"42", 42},
        {"  -17,", -17},
        {"+8", 8},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999999", -2147483647 - 1},
        {"x1", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInt32Clamped(c.text), c.value) << c.text;
}

TEST(ByteCursor, ReadsPastTheEndGiveZeroAndAStickyError)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF};
    ByteCursor cursor(bytes, sizeof bytes);
    EXPECT_EQ(cursor.U16(), 0x0201);
    EXPECT_EQ(cursor.I16(), 0x0403);
    EXPECT_FALSE(cursor.Failed());
    // One byte is left where four are needed, so the read gives 0 and not a value made from part
    // of the data.
    EXPECT_EQ(cursor.U32(), 0u);
    EXPECT_TRUE(cursor.Failed());
    // The failure sticks: later reads give 0 as well, so a caller can read several values and
    // check Failed once at the end.
    EXPECT_EQ(cursor.U8(), 0u);
    ByteCursor second(bytes, sizeof bytes);
    second.Skip(4);
    EXPECT_EQ(second.I8(), -1);
    uint8_t out[3] = {9, 9, 9};
    // The position is at the end after I8, and a failed copy zeroes the output instead of leaving
    // the 9s in it.
    EXPECT_FALSE(second.Bytes(out, 3));
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(second.Seek(6));
    EXPECT_EQ(second.Take(1), nullptr);
}

}  // namespace
