// The Python-free layer of the package (session, record walk, columns), run also under the
// sanitizers, where the Python tests cannot run.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "column_builder.h"
#include "kiv_session.h"
#include "kivfile_recordings.h"
#include "temp_dir.h"

using kivpy::Column;
using kivpy::LibraryFailure;
using kivpy::RecordArray;
using kivpy::RecordWalk;
using kivpy::Session;
using kivpy::Window;

namespace {

using Fields = std::vector<std::pair<LONG, LONG>>;

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

Fields Walk(const std::shared_ptr<Session>& session, const Window& window)
{
    Fields out;
    auto lock = kivpy::LockLibrary();
    RecordWalk walk(session, window);
    RecordArray record;
    while (walk.Next(record)) {
        LONG count = 0;
        const VARIANT* values = record.Values(&count);
        EXPECT_EQ(count, static_cast<LONG>(session->Items().size()));
        out.emplace_back(values[0].lVal, values[1].lVal);
    }
    return out;
}

Fields Range(LONG segment, LONG first, LONG last)
{
    Fields out;
    for (LONG field = first; field <= last; ++field) out.emplace_back(segment, field);
    return out;
}

class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<Session> OpenLong(bool newTimeFormat)
    {
        const std::string path = dir.Write("long.dat", BuildMirvexFile(LongMirvex(3, 40)).bytes);
        return Session::Open(Wide(path), newTimeFormat, std::nullopt);
    }
    TempDir dir;
};

TEST_F(SessionTest, WindowsOfAMirvexRecordingWithLosses)
{
    const auto session = OpenLong(true);
    ASSERT_EQ(session->Items()[2], u"time_secs");
    struct Case {
        Window window;
        Fields expected;
    };
    Fields wholeFile;
    for (LONG s = 1; s <= 3; ++s) {
        Fields segment = Range(s, 1, 10);
        const Fields rest = Range(s, 13, 42);
        segment.insert(segment.end(), rest.begin(), rest.end());
        wholeFile.insert(wholeFile.end(), segment.begin(), segment.end());
    }
    const std::vector<Case> cases = {
        {{}, wholeFile},
        {{2, 150, 250}, {{2, 9}, {2, 10}, {2, 13}, {2, 14}}},
        {{2, 190, 250}, {{2, 13}, {2, 14}}},
        // From a late field the walk ends at the segment's last record, also in the last segment.
        {{1, 600, std::nullopt}, Range(1, 36, 42)},
        {{3, 600, std::nullopt}, Range(3, 36, 42)},
        {{3, 5000, std::nullopt}, {}},
        {{std::nullopt, std::nullopt, 50}, {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Walk(session, c.window), c.expected);
}

TEST_F(SessionTest, FailuresCarryTheLastErrorText)
{
    try {
        Session::Open(Wide(dir.File("missing.dat")), false, std::nullopt);
        FAIL() << "the open succeeded";
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.Operation(), "OpenFileForReading");
        EXPECT_EQ(failure.Result(), E_FAIL);
        EXPECT_EQ(failure.Text(), u"Cannot open the file. Make sure it exists");
    }
    const auto session = OpenLong(false);
    try {
        Walk(session, Window{4, std::nullopt, std::nullopt});
        FAIL() << "segment 4 was read";
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.Operation(), "GetSegmentInfo");
        EXPECT_EQ(failure.Text(), u"Segment number is out of bounds");
    }
    // The failure leaves the file readable, and a closed file refuses every call.
    EXPECT_EQ(Walk(session, Window{1, std::nullopt, 40}), Fields({{1, 1}}));
    session->Close();
    EXPECT_THROW(session->Header(), std::invalid_argument);
}

TEST_F(SessionTest, AWalkGoesStaleWhenAnotherReadStarts)
{
    const auto session = OpenLong(false);
    auto lock = kivpy::LockLibrary();
    RecordWalk first(session, Window{});
    EXPECT_FALSE(first.Stale());
    RecordWalk second(session, Window{});
    EXPECT_TRUE(first.Stale());
    EXPECT_FALSE(second.Stale());
}

TEST(ColumnTest, TextsBecomeCodePointsAndTypesMustNotChange)
{
    std::vector<char32_t> points;
    const char16_t text[] = u"a\U0001F600b\xD800z";
    kivpy::AppendCodePoints(text, 6, points);
    EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0x1F600, U'b', 0xD800, U'z'}));

    Column texts(VT_BSTR, u"time", 1);
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"12:00");
    EXPECT_TRUE(texts.Append(v));
    SysFreeString(v.bstrVal);
    v.bstrVal = nullptr;  // a null text is an empty one
    EXPECT_TRUE(texts.Append(v));
    EXPECT_EQ(texts.TextEnds(), (std::vector<size_t>{5, 5}));
    EXPECT_EQ(texts.LongestText(), 5u);

    Column numbers(VT_I2, u"x", 1);
    v.vt = VT_I2;
    for (SHORT value : {-3, 7, 300}) {
        v.iVal = value;
        EXPECT_TRUE(numbers.Append(v));  // grows past its first capacity
    }
    v.vt = VT_I4;
    EXPECT_FALSE(numbers.Append(v));
    ASSERT_EQ(numbers.Size(), 3u);
    const SHORT* stored = reinterpret_cast<const SHORT*>(numbers.Data());
    EXPECT_EQ(std::vector<SHORT>(stored, stored + 3), (std::vector<SHORT>{-3, 7, 300}));
}

}  // namespace
