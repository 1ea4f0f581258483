// A client that has set a numeric locale with a decimal comma reads every value and gets
// every time text exactly as in the C locale.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <string>
#include <vector>

#include "kiv_client.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_recordings.h"

namespace {

// The test's own rendering must not depend on the locale either.
std::string Exact(double value)
{
    char buffer[64];
    // to_chars writes the shortest digits that read back as the same double, with a point in any
    // locale. It adds no terminator, so the returned end pointer sets the string's length.
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Flattens one reading into rows of text, so two readings compare with a single ==: first the open
// items, then the header, one row of times per segment, and one row per record.
std::vector<std::vector<std::string>> ReadEverything(const std::string& path, VARIANT_BOOL newTimeFormat)
{
    std::vector<std::vector<std::string>> out;
    KivClient client;
    client->SetTimeFormat(newTimeFormat);
    const OpenResult open = client.Open(path);
    out.push_back(open.items);
    HeaderInfo header = client.Header();
    out.push_back({header.system_type, header.user_description, header.creation_time,
                   std::to_string(header.update_rate)});
    // The records promised by the segments bound the loop, since reads past a segment's end can go
    // on succeeding in some formats.
    LONG total = 0;
    for (LONG s = 1; s <= open.segmentCount; ++s) {
        const SegmentInfo info = client.Segment(s);
        out.push_back({Exact(info.startTime), Exact(info.stopTime)});
        total += info.numberDataRecords;
    }
    // An EYEDAT file has no current record until the first search.
    client->FindRecord(1, 1);
    for (LONG i = 0; i < total; ++i) {
        ReadResult read = client.Read();
        // A failed read only cuts the list short; the caller notices it as a difference in the
        // number of rows.
        if (read.hr != S_OK) break;
        out.push_back(std::move(read.values));
    }
    client->SetTimeFormat(VARIANT_FALSE);
    return out;
}

bool SetDecimalCommaLocale()
{
    // setlocale returns null and changes nothing for a locale that is not installed, so the first
    // installed name wins.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) return true;
    }
    return false;
}

TEST(NumericLocale, DecimalCommaChangesNoValueOrTimeText)
{
    TempDir dir;
    MirvexPlan scaled = MonocularRecording();
    // The hand-written scene line adds an exponent, a negative fraction and an empty field, all
    // easily misread once the point is no longer the decimal sign.
    std::vector<std::string> files = {
        dir.Write("mono.dat", BuildMirvexFile(scaled).bytes),
        dir.Write("bino.dat", BuildMirvexFile(BinocularRecording()).bytes),
        dir.Write("scene.csv", VistrelWriter(VistrelLayout{true, true}).Header()
                                   .Samples(VistrelWriter::Recording(40, 17)).Line("00:00:09:99,60,1.5e1,-2.25,,7,0.125,3.5,4.75,C:\\v.avi,1.5,2.5")
                                   .Text()),
        dir.Write("bino.ehd", BuildZaltorFile(ZaltorRecording(true)).bytes),
    };
    std::vector<std::vector<std::vector<std::string>>> inC;
    for (const std::string& file : files) {
        for (VARIANT_BOOL format : {VARIANT_FALSE, VARIANT_TRUE}) inC.push_back(ReadEverything(file, format));
    }
    ASSERT_TRUE(SetDecimalCommaLocale()) << "no decimal-comma locale: scripts/install-deps makes de_DE.UTF-8";
    // i follows inC in the order it was filled, file by file and VARIANT_FALSE before
    // VARIANT_TRUE; both loops must keep that order.
    size_t i = 0;
    for (const std::string& file : files) {
        for (VARIANT_BOOL format : {VARIANT_FALSE, VARIANT_TRUE}) {
            EXPECT_EQ(ReadEverything(file, format), inC[i]) << file << " time format " << format;
            ++i;
        }
    }
    // The locale belongs to the whole process, so it is put back for tests that run after this
    // one.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
