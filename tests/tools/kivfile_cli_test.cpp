// kivfile run as a user runs it: on the bundled samples, whose info and export output is
// compared whole with what the fixture writers put into them; the CSV read back with a CSV
// reader of the test's own and compared with what the library hands out; time windows;
// every error path with its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "fifo_guard.h"
#include "kiv_client.h"
#include "mirvex_fixture_writer.h"
#include "program_run.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_fixture_writer.h"

namespace {

const std::string kExamples = KIV_EXAMPLES_DIR;

// The exit statuses kivfile documents.
enum Status { kSuccess = 0, kNoLibrary = 1, kUsage = 2, kUnreadable = 3, kDamaged = 4, kOutputFailed = 5 };

// The ending follows the last line too, as it does in the program's output. With "\n" the lines a
// and b give "a\nb\n", and an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& lines, const std::string& end)
{
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The bytes of a gzip stream, inflated by zlib: a series of sound members (the gzip sink writes
// one per megabyte), with nothing after the last.
std::string Gunzip(const std::vector<uint8_t>& packed)
{
    std::string out;
    size_t at = 0;
    do {
        z_stream stream{};
        EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
        stream.next_in = const_cast<Bytef*>(packed.data() + at);
        stream.avail_in = static_cast<uInt>(packed.size() - at);
        int result = Z_OK;
        while (result == Z_OK) {
            char buffer[1 << 14];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        inflateEnd(&stream);
        EXPECT_EQ(result, Z_STREAM_END) << "member at byte " << at;
        if (result != Z_STREAM_END) break;
        at = packed.size() - stream.avail_in;
    } while (at < packed.size());
    return out;
}

// kivfile with a registry of the test's own, so that a registration on the machine plays no
// part, run in the folder of the bundled samples.
class KivfileTest : public ::testing::Test {
protected:
    // The folder is the one the program runs in, and relative file names in the arguments start
    // from there. Tests that use the samples give bare names. Tests that write their own files
    // pass m_dir.Path() instead, and the bare names then also appear in the expected messages.
    ProgramResult Kivfile(const std::vector<std::string>& args, const std::string& folder = kExamples,
                          const std::string& moduleVariable = "")
    {
        return RunProgram(KIVFILE_PROGRAM, args,
                          {{"KIV_REGISTRY_FILE", m_dir.File("registry")}, {"KIVFILELIB2_MODULE", moduleVariable}},
                          folder);
    }
    // Runs a command that must succeed silently and gives its output.
    std::string Output(const std::vector<std::string>& args, const std::string& folder = kExamples)
    {
        // These are EXPECTs, so a failed run still returns what it wrote and the caller's
        // comparison is reported as well. Runs that should fail, or that need the module variable,
        // go through Kivfile directly.
        const ProgramResult run = Kivfile(args, folder);
        EXPECT_EQ(run.status, kSuccess) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    }

    // googletest makes a new fixture object for each test, so each has its own folder and registry
    // path, and files written by one test are not there for another.
    TempDir m_dir;
};

// RFC 4180 records: fields split at commas, quoted fields with doubled quotes, CR LF ends.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text)
{
    // A walk over the characters with three pieces of state: the finished rows, the row being
    // filled and the field being filled, with quoted telling whether commas and line ends are
    // plain text. The input "a ""b""",c followed by CR LF gives one row with the fields a "b" and
    // c.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tried before the single one. Otherwise its first half
            // would close the field and its second half would open it again, and the quote itself
            // would be lost. The step over the second half keeps it from being read twice.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Reached only outside quotes, so a line break within a quoted field stays part of its
            // text. A CR or LF on its own is no record end here: it falls to the last branch and
            // turns up in the field, where a comparison will show it.
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // The CR LF of the last record empties both. Something left over means a record without its
    // end, or a quote that was opened and not closed, which swallows the line ends after it.
    EXPECT_TRUE(field.empty() && row.empty()) << "the last record has no CR LF";
    return rows;
}

// Whether a CSV cell reads back to the value the library gave ("R4 1.5", "BOOL true", ...):
// floats compared bit for bit after reading the cell as a float or double.
bool SameValue(const std::string& described, const std::string& cell)
{
    // Only the first blank separates type from value. "BSTR  0:00:01.500" gives the value "
    // 0:00:01.500" with its own leading blank, which the cell must have too. "EMPTY" has no blank
    // at all, so its value is empty and the cell must be empty.
    const size_t blank = described.find(' ');
    const std::string type = described.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : described.substr(blank + 1);
    if (type == "R4" || type == "R8") {
        const double wanted = std::strtod(value.c_str(), nullptr);
        // An R4 cell is read as a float, not as a double, because its text is only meant to
        // identify a float. The text 61.3 gives different numbers in the two widths, and only the
        // float matches what the library handed out.
        if (type == "R4") {
            float got = 0;
            const auto parsed = std::from_chars(cell.data(), cell.data() + cell.size(), got);
            const float wantedFloat = static_cast<float>(wanted);
            // The whole cell must be used up: from_chars would take 1.5 out of "1.5x" and report
            // success. Comparing the bytes also tells 0 from -0, which == would treat as equal.
            return parsed.ec == std::errc() && parsed.ptr == cell.data() + cell.size() &&
                   std::memcmp(&got, &wantedFloat, sizeof got) == 0;
        }
        double got = 0;
        const auto parsed = std::from_chars(cell.data(), cell.data() + cell.size(), got);
        return parsed.ec == std::errc() && parsed.ptr == cell.data() + cell.size() &&
               std::memcmp(&got, &wanted, sizeof got) == 0;
    }
    // Whole numbers, booleans and texts have one written form, so the described value and the cell
    // must be the same characters.
    return value == cell;
}

// ---- the bundled samples, shown and exported

TEST_F(KivfileTest, InfoShowsEverythingTheSamplesHold)
{
    struct Case {
        const char* file;
        const char* expected;
    };
    // These are raw strings, so \r in them is a backslash and an r: info shows a carriage return
    // in a header text as that escape, while the backslashes of the video path stand single. The
    // stop times follow from the rates: 12 records and 3 lost fields at 60 Hz make 5 + 15 / 60 =
    // 5.25, and 24 records at 30 a second end at 0.8. The overtime entry says that record 8 of
    // segment 1 carries video field 11, after 3 lost fields.
    const Case cases[] = {
        {"mirvex_binocular.eyd", R"(File: mirvex_binocular.eyd

Header
  eyedat_file_name        "mirvex_binocular.eyd"
  version                 2
  system_type             "5000 binocular\r"
  monocular_or_binocular  "Binocular\r"
  eyd_or_ehd              "EYD\r"
  update_rate             60
  distance_units          "cm\r"
  angle_units             "degrees\r"
  user_description        "Reading passage 3, participant 12\r"
  creation_time           "11/04/2026 14:32:07\r"
  number_of_segments      2
  number_of_overtimes     1

Items (22)
     0  segment
     1  video_field_#
     2  time
     3  total_secs
     4  left_pupil_recogn
     5  left_CR_recogn
     6  left_hdtrk_enabled
     7  right_pupil_recogn
     8  right_CR_recogn
     9  right_hdtrk_enabled
    10  overtime_count
    11  mark_value
    12  XDAT
    13  left_pupil_diam
    14  right_pupil_diam
    15  left_horz_gaze_coord
    16  left_vert_gaze_coord
    17  right_horz_gaze_coord
    18  right_vert_gaze_coord
    19  head_distance
    20  left_simulated
    21  right_simulated

Segments (2)
  segment  numberDataRecords           startTime            stopTime  startVideoAnnotationCount  startVideoAnnotationCountRightEye
        1                 12                   5                5.25                       1840                               1841
        2                 10                  20  20.166666666666668                       2755                               2756

Overtimes (1)
  overtimeNo  overtimeCount  segment  videoFieldCount  fileFieldCount
           1              3        1               11               8
)"},
        {"zaltor_monocular.eyd", R"(File: zaltor_monocular.eyd

Header
  eyedat_file_name        "zaltor_monocular.eyd"
  version                 131
  system_type             "ETS"
  monocular_or_binocular  "Monocular"
  eyd_or_ehd              "EYD"
  update_rate             60
  distance_units          ""
  angle_units             ""
  user_description        "Model Zaltor data file"
  creation_time           "NOV 4, 2026  10:47:12.5"
  number_of_segments      2
  number_of_overtimes     0

Items (12)
     0  segment
     1  video_field_#
     2  time
     3  total_secs
     4  pupil_recogn
     5  CR_recogn
     6  overtime_count
     7  horz_gaze_coord
     8  vert_gaze_coord
     9  pupil_diam
    10  XDAT
    11  mark_value

Segments (2)
  segment  numberDataRecords           startTime            stopTime  startVideoAnnotationCount  startVideoAnnotationCountRightEye
        1                 16                  10  10.266666666666667                       4210                                  0
        2                 12                  25                25.2                       5110                                  0

Overtimes (0)
)"},
        {"zaltor_binocular.ehd", R"(File: zaltor_binocular.ehd

Header
  eyedat_file_name        "zaltor_binocular.ehd"
  version                 131
  system_type             "EHS"
  monocular_or_binocular  "Binocular"
  eyd_or_ehd              "EHD"
  update_rate             60
  distance_units          ""
  angle_units             ""
  user_description        "Model Zaltor data file"
  creation_time           "NOV 4, 2026  11:3:58.40"
  number_of_segments      1
  number_of_overtimes     0

Items (28)
     0  segment
     1  video_field_#
     2  time
     3  total_secs
     4  left_pupil_recogn
     5  right_pupil_recogn
     6  left_CR_recogn
     7  right_CR_recogn
     8  overtime_count
     9  left_EH_scene_number
    10  right_EH_scene_number
    11  left_EH_gaze_length
    12  right_EH_gaze_length
    13  left_EH_horz_gaze_coord
    14  right_EH_horz_gaze_coord
    15  left_EH_vert_gaze_coord
    16  right_EH_vert_gaze_coord
    17  left_pupil_diam
    18  right_pupil_diam
    19  left_XDAT
    20  right_XDAT
    21  mark_value
    22  MHT-X
    23  MHT-Y
    24  MHT-Z
    25  Azimuth
    26  Elev
    27  Roll

Segments (1)
  segment  numberDataRecords           startTime            stopTime  startVideoAnnotationCount  startVideoAnnotationCountRightEye
        1                 20                  40  40.333333333333336                       5120                                  0

Overtimes (0)
)"},
        {"vistrel_scene.csv", R"(File: vistrel_scene.csv

Header
  eyedat_file_name        "vistrel_scene.csv"
  version                 602
  system_type             "Vistrel"
  monocular_or_binocular  "monocular"
  eyd_or_ehd              "EYD"
  update_rate             30
  distance_units          ""
  angle_units             ""
  user_description        "Vistrel Data File"
  creation_time           ""
  number_of_segments      1
  number_of_overtimes     0

Video
  videoFile               "C:\Recordings\P12\scene_0003.avi"
  startRecord             1

Items (15)
     0  sample
     1  time_secs
     2  frame
     3  time_stamp
     4  horz_gaze_coord
     5  vert_gaze_coord
     6  pupil_diam
     7  pupil_pos_horz
     8  pupil_pos_vert
     9  cr_pos_horz
    10  cr_pos_vert
    11  pupil_recogn
    12  CR_recogn
    13  mouseX
    14  mouseY

Segments (1)
  segment  numberDataRecords           startTime            stopTime  startVideoAnnotationCount  startVideoAnnotationCountRightEye
        1                 24                   0                 0.8                       3600                               3600

Overtimes (0)
)"},
    };
    // The whole output is compared, column widths and blank lines included, so a change to the
    // layout of info needs a change here as well.
    for (const Case& c : cases) EXPECT_EQ(Output({"info", c.file}), c.expected) << c.file;
}

// The same sample as the last one of the text form above. The video block has isCsvFile in
// addition, and the three counts stand beside the lists they count.
TEST_F(KivfileTest, InfoJsonGivesTheSameAsJson)
{
    const nlohmann::json expected = nlohmann::json::parse(R"({
  "file": "vistrel_scene.csv",
  "header": {
    "eyedat_file_name": "vistrel_scene.csv",
    "version": 602,
    "system_type": "Vistrel",
    "monocular_or_binocular": "monocular",
    "eyd_or_ehd": "EYD",
    "update_rate": 30,
    "distance_units": "",
    "angle_units": "",
    "user_description": "Vistrel Data File",
    "creation_time": "",
    "number_of_segments": 1,
    "number_of_overtimes": 0
  },
  "video": {
    "isCsvFile": true,
    "videoFile": "C:\\Recordings\\P12\\scene_0003.avi",
    "startRecord": 1
  },
  "segmentCount": 1,
  "itemCount": 15,
  "overtimeCount": 0,
  "items": [
    "sample",
    "time_secs",
    "frame",
    "time_stamp",
    "horz_gaze_coord",
    "vert_gaze_coord",
    "pupil_diam",
    "pupil_pos_horz",
    "pupil_pos_vert",
    "cr_pos_horz",
    "cr_pos_vert",
    "pupil_recogn",
    "CR_recogn",
    "mouseX",
    "mouseY"
  ],
  "segments": [
    {
      "segment": 1,
      "numberDataRecords": 24,
      "startTime": 0.0,
      "stopTime": 0.8,
      "startVideoAnnotationCount": 3600,
      "startVideoAnnotationCountRightEye": 3600
    }
  ],
  "overtimes": []
}
)");
    // Both sides are parsed before they are compared, so the order of keys, the spacing and the
    // way a number is written do not matter. The order within items and segments does, since these
    // are arrays.
    EXPECT_EQ(nlohmann::json::parse(Output({"info", "vistrel_scene.csv", "--json"})), expected);
}

// The header line is followed by 12 records of segment 1 and 10 of segment 2, with no second
// header between them. total_secs is the segment's start plus (field - 1) / 60, so field 11 stands
// at 5 + 10 / 60 = 5.166666666666667, and the time text rounds that to 5.167. The last record has
// lost both pupils: its flags are false and its diameters 0.
TEST_F(KivfileTest, ExportWritesEveryRecordOfEverySegmentAsCsv)
{
    // Segment 1 lost video fields 8 to 10: its eighth record carries field 11.
    const std::vector<std::string> expected = {
        R"(segment,video_field_#,time,total_secs,left_pupil_recogn,left_CR_recogn,left_hdtrk_enabled,right_pupil_recogn,right_CR_recogn,right_hdtrk_enabled,overtime_count,mark_value,XDAT,left_pupil_diam,right_pupil_diam,left_horz_gaze_coord,left_vert_gaze_coord,right_horz_gaze_coord,right_vert_gaze_coord,head_distance,left_simulated,right_simulated)",
        R"(1,1, 0:00:05.000,5,true,true,true,true,true,true,0,1,1001,4.3125,4.4375,2.5,12.5,2.875,12.75,61.3,0,0)",
        R"(1,2, 0:00:05.017,5.016666666666667,true,true,true,true,true,true,0,0,1002,4.375,4.5,2.75,12.5,3.125,12.75,61.4,0,0)",
        R"(1,3, 0:00:05.033,5.033333333333333,true,true,true,true,true,true,0,0,1003,4.4375,4.5625,2.375,12.5,2.75,12.75,61.2,0,0)",
        R"(1,4, 0:00:05.050,5.05,true,true,true,true,true,true,0,0,1004,4.5,4.625,2.625,12.5,3,12.75,61.3,0,0)",
        R"(1,5, 0:00:05.067,5.066666666666666,true,true,true,true,true,true,0,0,1005,4.5625,4.6875,2.25,12.5,2.625,12.75,61.4,0,0)",
        R"(1,6, 0:00:05.083,5.083333333333333,true,true,true,true,true,true,0,0,1006,4.25,4.375,2.5,12.5,2.875,12.75,61.2,0,0)",
        R"(1,7, 0:00:05.100,5.1,true,true,true,true,true,true,0,0,1007,4.3125,4.4375,2.75,12.5,3.125,12.75,61.3,0,0)",
        R"(1,11, 0:00:05.167,5.166666666666667,true,true,true,true,true,true,3,0,1011,4.5625,4.6875,4.25,12.5,4.625,12.75,61.4,0,0)",
        R"(1,12, 0:00:05.183,5.183333333333334,true,true,true,true,true,true,0,0,1012,4.25,4.375,4.5,12.5,4.875,12.75,61.2,0,0)",
        R"(1,13, 0:00:05.200,5.2,true,true,true,true,true,true,0,0,1013,4.3125,4.4375,4.125,12.5,4.5,12.75,61.3,0,0)",
        R"(1,14, 0:00:05.217,5.216666666666667,true,true,true,true,true,true,0,0,1014,4.375,4.5,4.375,12.5,4.75,12.75,61.4,0,0)",
        R"(1,15, 0:00:05.233,5.233333333333333,true,true,true,true,true,true,0,0,1015,4.4375,4.5625,4,12.5,4.375,12.75,61.2,0,0)",
        R"(2,1, 0:00:20.000,20,true,true,true,true,true,true,0,2,1001,4.3125,4.4375,2.5,20,2.875,20.25,61.3,0,0)",
        R"(2,2, 0:00:20.017,20.016666666666666,true,true,true,true,true,true,0,0,1002,4.375,4.5,2.75,19.5,3.125,19.75,61.4,0,0)",
        R"(2,3, 0:00:20.033,20.033333333333335,true,true,true,true,true,true,0,0,1003,4.4375,4.5625,2.375,19,2.75,19.25,61.2,0,0)",
        R"(2,4, 0:00:20.050,20.05,true,true,true,true,true,true,0,0,1004,4.5,4.625,2.625,18.5,3,18.75,61.3,0,0)",
        R"(2,5, 0:00:20.067,20.066666666666666,true,true,true,true,true,true,0,0,1005,4.5625,4.6875,2.25,18,2.625,18.25,61.4,0,0)",
        R"(2,6, 0:00:20.083,20.083333333333332,true,true,true,true,true,true,0,0,1006,4.25,4.375,2.5,17.5,2.875,17.75,61.2,0,0)",
        R"(2,7, 0:00:20.100,20.1,true,true,true,true,true,true,0,0,1007,4.3125,4.4375,2.75,17,3.125,17.25,61.3,0,0)",
        R"(2,8, 0:00:20.117,20.116666666666667,true,true,true,true,true,true,0,0,1008,4.375,4.5,4.125,16.5,4.5,16.75,61.4,0,0)",
        R"(2,9, 0:00:20.133,20.133333333333333,true,true,true,true,true,true,0,0,1009,4.4375,4.5625,4.375,16,4.75,16.25,61.2,0,0)",
        R"(2,10, 0:00:20.150,20.15,true,false,true,false,false,false,0,0,1010,0,0,4,15.5,4.375,15.75,61.3,0,0)",
    };
    // CSV lines end in CR LF, the last one too. The TSV and JSON lines compared in the other tests
    // end in a bare LF.
    EXPECT_EQ(Output({"export", "mirvex_binocular.eyd"}), Joined(expected, "\r\n"));
}

// Three exports that between them cover one chosen segment, a window with both ends and one with
// only an end, and the three formats. JSON lines have no header line, as each record carries its
// names.
TEST_F(KivfileTest, ExportFormatsSegmentsAndWindows)
{
    // Between records 6 and 7 two fields were lost. In this format video_field_# simply runs on,
    // and the loss shows in overtime_count and in the time: record 7 stands at 25 + (6 + 2) / 60 =
    // 25.133333333333333. The Mirvex sample instead leaves the lost numbers out.
    const std::vector<std::string> zaltorSegment2 = {
        R"(segment,video_field_#,time,total_secs,pupil_recogn,CR_recogn,overtime_count,horz_gaze_coord,vert_gaze_coord,pupil_diam,XDAT,mark_value)",
        R"(2,1, 0:00:25.000,25,true,true,0,39.7,96.4,412,17,2)",
        R"(2,2, 0:00:25.017,25.016666666666666,true,true,0,40,95.9,413,17,0)",
        R"(2,3, 0:00:25.033,25.033333333333335,true,true,0,40.3,96.3,414,17,0)",
        R"(2,4, 0:00:25.050,25.05,true,true,0,39.9,95.8,415,17,0)",
        R"(2,5, 0:00:25.067,25.066666666666666,true,true,0,120.2,96.2,416,0,0)",
        R"(2,6, 0:00:25.083,25.083333333333332,true,true,0,119.8,95.7,412,0,0)",
        R"(2,7, 0:00:25.133,25.133333333333333,true,true,2,120.1,96.1,413,0,0)",
        R"(2,8, 0:00:25.150,25.15,true,true,0,119.7,95.6,414,0,0)",
        R"(2,9, 0:00:25.167,25.166666666666668,true,true,0,200,96,415,0,0)",
        R"(2,10, 0:00:25.183,25.183333333333334,true,true,0,200.3,96.4,416,0,0)",
        R"(2,11, 0:00:25.200,25.2,true,true,0,199.9,95.9,412,0,0)",
        R"(2,12, 0:00:25.217,25.216666666666665,true,true,0,200.2,96.3,413,0,0)",
    };
    EXPECT_EQ(Output({"export", "zaltor_monocular.eyd", "--segment", "2"}), Joined(zaltorSegment2, "\r\n"));

    // 200 ms to 400 ms at 30 records a second: the records whose time (record - 1) / 30 lies in
    // [0.2 s, 0.4 s), 7 to 12; record 13 starts exactly at the window's end and stays out.
    const std::vector<std::string> vistrelWindow = {
        R"({"sample":7,"time_secs":120.2,"frame":3606,"time_stamp":"00:02:00:20","horz_gaze_coord":160.0,"vert_gaze_coord":122.0,"pupil_diam":38.0,"pupil_pos_horz":318.0,"pupil_pos_vert":237.0,"cr_pos_horz":313.0,"cr_pos_vert":241.75,"pupil_recogn":true,"CR_recogn":true,"mouseX":418.0,"mouseY":288.0})",
        R"({"sample":8,"time_secs":120.23,"frame":3607,"time_stamp":"00:02:00:23","horz_gaze_coord":160.25,"vert_gaze_coord":122.75,"pupil_diam":36.5,"pupil_pos_horz":318.25,"pupil_pos_vert":237.5,"cr_pos_horz":313.25,"cr_pos_vert":241.5,"pupil_recogn":true,"CR_recogn":true,"mouseX":421.0,"mouseY":286.0})",
        R"({"sample":9,"time_secs":120.26,"frame":3608,"time_stamp":"00:02:00:26","horz_gaze_coord":183.875,"vert_gaze_coord":120.5,"pupil_diam":36.75,"pupil_pos_horz":320.375,"pupil_pos_vert":238.0,"cr_pos_horz":312.5,"cr_pos_vert":241.25,"pupil_recogn":true,"CR_recogn":true,"mouseX":424.0,"mouseY":284.0})",
        R"({"sample":10,"time_secs":120.3,"frame":3609,"time_stamp":"00:02:00:30","horz_gaze_coord":184.125,"vert_gaze_coord":121.25,"pupil_diam":-4000.0,"pupil_pos_horz":-2000.0,"pupil_pos_vert":-2000.0,"cr_pos_horz":312.75,"cr_pos_vert":241.75,"pupil_recogn":false,"CR_recogn":true,"mouseX":427.0,"mouseY":282.0})",
        R"({"sample":11,"time_secs":120.33,"frame":3610,"time_stamp":"00:02:00:33","horz_gaze_coord":183.75,"vert_gaze_coord":122.0,"pupil_diam":-4000.0,"pupil_pos_horz":-2000.0,"pupil_pos_vert":-2000.0,"cr_pos_horz":313.0,"cr_pos_vert":241.5,"pupil_recogn":false,"CR_recogn":true,"mouseX":430.0,"mouseY":280.0})",
        R"({"sample":12,"time_secs":120.36,"frame":3611,"time_stamp":"00:02:00:36","horz_gaze_coord":184.0,"vert_gaze_coord":122.75,"pupil_diam":37.5,"pupil_pos_horz":320.5,"pupil_pos_vert":237.0,"cr_pos_horz":313.25,"cr_pos_vert":241.25,"pupil_recogn":true,"CR_recogn":true,"mouseX":433.0,"mouseY":278.0})",
    };
    // The window counts from the start of the segment, not on the clock that the file's own
    // time_secs column holds. Record 7 is 6 / 30 = 0.2 s into the segment, although its time_secs
    // says 120.2.
    EXPECT_EQ(Output({"export", "vistrel_scene.csv", "--format", "jsonl", "--from", "200", "--to", "400"}),
              Joined(vistrelWindow, "\n"));

    // Up to 50 ms at 60 records a second, in the new time format.
    const std::vector<std::string> zaltorStart = {
        R"(segment	video_field_#	time_secs	left_pupil_recogn	right_pupil_recogn	left_CR_recogn	right_CR_recogn	overtime_count	left_EH_scene_number	right_EH_scene_number	left_EH_gaze_length	right_EH_gaze_length	left_EH_horz_gaze_coord	right_EH_horz_gaze_coord	left_EH_vert_gaze_coord	right_EH_vert_gaze_coord	left_pupil_diam	right_pupil_diam	left_XDAT	right_XDAT	mark_value	MHT-X	MHT-Y	MHT-Z	Azimuth	Elev	Roll)",
        R"(1	1	0	true	true	true	false	0	1	1	655	657	15	15.6	22	22.1	388	391	5	6	3	120	-35	610	-12	4	-1)",
        R"(1	2	0.016666666666666666	true	true	true	false	0	1	1	654	656	15.1	15.7	21.9	22	389	392	5	6	0	121	-35	610	-12	4	-1)",
        R"(1	3	0.03333333333333333	true	true	true	false	0	1	1	653	655	15.2	15.8	21.8	21.9	390	393	0	0	0	122	-35	609	-12	4	-1)",
    };
    // The new time format has one column, time_secs, in place of time and total_secs, and it
    // counts from the segment's start: the first record of this sample shows 0, though the segment
    // starts at 40 s. Field 4 would stand at exactly 50 ms, the end of the window, and so is left
    // out.
    EXPECT_EQ(Output({"export", "zaltor_binocular.ehd", "--format", "tsv", "--time-format", "new", "--to", "50"}),
              Joined(zaltorStart, "\n"));
}

TEST_F(KivfileTest, WindowsHoldTheRecordsWhoseTimeLiesInThemAcrossALoss)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> records;  // "segment,video field,third item" of each record
    };
    const Case cases[] = {
        // 100 ms to 150 ms at 60 Hz: the fields whose time (field - 1) / 60 lies in [0.1 s, 0.15 s),
        // 7 to 9; fields 8 to 10 were lost, so only field 7.
        {{"--segment", "1", "--from", "100", "--to", "150"}, {"1,7, 0:00:05.100"}},
        // From 120 ms to 200 ms: fields 9 to 12, of which the loss leaves 11 and 12.
        {{"--segment", "1", "--from", "120", "--to", "200"}, {"1,11, 0:00:05.167", "1,12, 0:00:05.183"}},
        // A window that opens before the second record (0 ms asks FindRecordByTime for field 0)
        // starts at the first record; 20 ms holds fields 1 and 2.
        {{"--segment", "2", "--from", "0", "--to", "20"}, {"2,1, 0:00:20.000", "2,2, 0:00:20.017"}},
        // A start before the segment's (below 0 too) begins with its first record.
        {{"--segment", "2", "--from=-5", "--to", "20"}, {"2,1, 0:00:20.000", "2,2, 0:00:20.017"}},
        {{"--segment", "2", "--from", "-2147483648", "--to", "20"}, {"2,1, 0:00:20.000", "2,2, 0:00:20.017"}},
        // Behind the segment's last record: nothing of it.
        {{"--segment", "2", "--from", "60000"}, {}},
        // Every segment in turn, each with the same window: fields 10 and 11, of which segment 1
        // lost field 10.
        {{"--from", "140", "--to", "180"}, {"1,11, 0:00:05.167", "2,10, 0:00:20.150"}},
        // An exact rate of 50 Hz: 100 ms to 150 ms are fields 6 to 8, their times from that rate.
        {{"--segment", "1", "--from", "100", "--to", "150", "--rate", "50", "--time-format", "new"},
         {"1,6,0.1", "1,7,0.12"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", "mirvex_binocular.eyd"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto rows = ReadCsv(Output(args));
        ASSERT_FALSE(rows.empty());
        std::vector<std::string> records;
        for (size_t r = 1; r < rows.size(); ++r) records.push_back(rows[r][0] + "," + rows[r][1] + "," + rows[r][2]);
        EXPECT_EQ(records, c.records) << ::testing::PrintToString(c.args);
    }
}

// The CSV of each sample read back with a CSV reader gives the item names and, cell by cell,
// exactly the values that the library hands to a client that reads the file itself.
TEST_F(KivfileTest, CsvReadsBackToTheLibrarysValues)
{
    for (const char* name : {"mirvex_binocular.eyd", "zaltor_monocular.eyd", "zaltor_binocular.ehd", "vistrel_scene.csv"}) {
        // The export is made by kivfile in a process of its own, while the client below calls the
        // library from this one. The two meet only in the file they read.
        const auto rows = ReadCsv(Output({"export", name}));
        KivClient client;
        const OpenResult opened = client.Open(kExamples + "/" + name);
        ASSERT_EQ(opened.hr, S_OK) << name;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], opened.items) << name;
        // Counts on through all segments, since the export writes them one after the other below a
        // single header, which is row 0. For the Mirvex sample it runs from 1 to 1 + 12 + 10 = 23.
        size_t row = 1;
        for (LONG segment = 1; segment <= opened.segmentCount; ++segment) {
            const SegmentInfo info = client.Segment(segment);
            // Moves to the first record of the segment. Each Read after that gives the next
            // record, so the inner loop must read exactly as many as the segment counts before the
            // next segment is looked up.
            ASSERT_EQ(client->FindRecord(segment, 1), S_OK);
            for (LONG r = 0; r < info.numberDataRecords; ++r, ++row) {
                const ReadResult record = client.Read();
                ASSERT_EQ(record.hr, S_OK);
                // These two checks stop the test before rows[row] or one of its cells is read past
                // the end, which an export with too few rows or cells would otherwise lead to.
                ASSERT_LT(row, rows.size()) << name;
                ASSERT_EQ(rows[row].size(), record.values.size());
                for (size_t i = 0; i < record.values.size(); ++i) {
                    EXPECT_TRUE(SameValue(record.values[i], rows[row][i]))
                        << name << " row " << row << " item " << opened.items[i] << ": " << record.values[i]
                        << " written as " << rows[row][i];
                }
            }
        }
        // The loops show that no record is absent from the export. This shows that it has no rows
        // beyond those.
        EXPECT_EQ(row, rows.size()) << name;
    }
}

// A text with commas, quotes and a line break survives the CSV; TSV escapes tabs and breaks.
TEST_F(KivfileTest, TextValuesSurviveQuoting)
{
    MirvexPlan plan = MonocularRecording();
    // One name with all that needs care: quotes and a comma for CSV, a tab for TSV. It is a column
    // name, so it is the header line that has to carry it.
    plan.userItems[0].name = "CR \"pos\",\thorz";
    m_dir.Write("quoted.eyd", BuildMirvexFile(plan).bytes);
    const auto rows = ReadCsv(Output({"export", "quoted.eyd", "--segment", "1", "--to", "10"}, m_dir.Path()));
    // The window up to 10 ms holds only the first record, at 0 ms, which with the header makes two
    // rows.
    ASSERT_EQ(rows.size(), 2u);
    // Fifteen items, segment to vert_gaze_coord, come before the first user item, so its index is
    // 15.
    EXPECT_EQ(rows[0][15], "CR \"pos\",\thorz");
    // A window from 0 to 0 is allowed and holds no record. The header line is all that is looked
    // at here.
    const std::string out = Output({"export", "quoted.eyd", "--format", "tsv", "--segment", "1", "--to", "0"}, m_dir.Path());
    // TSV leaves the quotes and the comma as they are and writes the tab as a backslash and a t.
    // The real tabs on both sides of the searched text show that the name fills one whole cell.
    EXPECT_NE(out.find("\tCR \"pos\",\\thorz\t"), std::string::npos) << out;
}

// The lines between records that do not count as records stay out of the export, so every
// record the file counts is written, the last one too.
TEST_F(KivfileTest, OnlyTheCountedRecordsOfAVistrelFileAreExported)
{
    const std::vector<VistrelSample> samples = VistrelWriter::Recording(5, 100);
    VistrelWriter writer;
    // The blank line and the remark stand between the third and the fourth sample. A reader that
    // counted them as records would give other numbers to the samples behind them or stop before
    // the last one.
    writer.Header().Samples({samples[0], samples[1], samples[2]}).Line("").Line("remark").Samples({samples[3], samples[4]});
    m_dir.Write("gaps.csv", writer.Text());
    const auto rows = ReadCsv(Output({"export", "gaps.csv"}, m_dir.Path()));
    std::vector<std::string> frames;
    // Column 0 is the sample's number and column 2 its frame. The pair "4 103" shows that the
    // numbering goes on directly after the two lines that do not count.
    for (size_t r = 1; r < rows.size(); ++r) frames.push_back(rows[r][0] + " " + rows[r][2]);
    EXPECT_EQ(frames, (std::vector<std::string>{"1 100", "2 101", "3 102", "4 103", "5 104"}));
    // 30 ms to 110 ms at 30 Hz: records 2 to 4, on both sides of the blank line and the remark.
    const auto window = ReadCsv(Output({"export", "gaps.csv", "--from", "30", "--to", "110"}, m_dir.Path()));
    // The header and three records. At 30 Hz records 2, 3 and 4 stand at 33.3, 66.7 and 100 ms,
    // inside the window, while record 1 at 0 ms and record 5 at 133.3 ms lie outside.
    ASSERT_EQ(window.size(), 4u);
    EXPECT_EQ(window[1][2] + " " + window[2][2] + " " + window[3][2], "101 102 103");
}

// ---- errors

TEST_F(KivfileTest, EveryFailureHasItsMessageAndExitStatus)
{
    m_dir.Write("tiny.csv", std::string("Avi TimeStamp,Frame\n"));
    m_dir.Write("notes.txt", std::string(200, 'x'));
    MirvexPlan broken = MonocularRecording();
    broken.segments[0].records[2].mark = 0x41;
    m_dir.Write("broken_record.eyd", BuildMirvexFile(broken).bytes);
    m_dir.Write("scene.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(5, 100)).Text());
    // Record 3 is a line too long to be read; the library leaves no text for that read.
    const std::vector<VistrelSample> lineSamples = VistrelWriter::Recording(3, 100);
    m_dir.Write("long_line.csv", VistrelWriter()
                                     .Header()
                                     .Samples({lineSamples[0], lineSamples[1]})
                                     .Line(std::string(450, '9'))
                                     .Sample(lineSamples[2])
                                     .Text());
    m_dir.Write("not_a_module.so", std::string(300, '\0'));
    // A Zaltor file whose directory holds no segment (refused with a message box), and one
    // whose header counts three segments where the directory has two.
    ZaltorFile zaltor;
    zaltor.version = "V1.2";
    zaltor.items = {{"HORZ_EYE_POS", "WORD"}};
    zaltor.segments = {{0, 2, {Rec().Start(), Rec().End()}}, {10, 12, {Rec().Start(), Rec().End()}}};
    ZaltorFile noSegments = zaltor;
    noSegments.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::Spare(1, 2)};
    m_dir.Write("no_segments.eyd", BuildZaltorFile(noSegments).bytes);
    zaltor.userSegments = 3;
    m_dir.Write("three_counted.eyd", BuildZaltorFile(zaltor).bytes);
    zaltor.userSegments = 2000000000;
    m_dir.Write("far_too_many.eyd", BuildZaltorFile(zaltor).bytes);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error
        std::string moduleVariable = "";
    };
    const Case cases[] = {
        {{"info", "missing.csv"}, kUnreadable, "kivfile: missing.csv: cannot open: Cannot open the file. Make sure it exists\n"},
        {{"info", "."}, kUnreadable, "kivfile: .: cannot open: the path names a folder, not a file\n"},
        {{"export", ".", "-o", "out.csv"}, kUnreadable, "kivfile: .: cannot open: the path names a folder, not a file\n"},
        {{"export", "tiny.csv"}, kUnreadable, "kivfile: tiny.csv: cannot open: Error: file is too short\n"},
        {{"info", "notes.txt"}, kUnreadable, "kivfile: notes.txt: cannot open: Illegal file format\n"},
        {{"export", "broken_record.eyd", "-o", "out.csv"}, kDamaged,
         "kivfile: broken_record.eyd: segment 1, record 3: Error reading the record: illegal file format\n"},
        {{"export", "long_line.csv", "-o", "out.csv"}, kDamaged,
         "kivfile: long_line.csv: segment 1, record 3: Error reading the record: the line holds 400 characters or "
         "more\n"},
        // The Zaltor reader gives its reason in a message box, which has no desktop here.
        {{"info", "no_segments.eyd"}, kUnreadable,
         "ERROR: Number of eyedat segments is NULL\n"
         "kivfile: no_segments.eyd: cannot open: opening the file and reading its header failed; the library gave no "
         "reason\n"},
        {{"export", "three_counted.eyd", "--format", "tsv", "-o", "out.tsv"}, kDamaged,
         "kivfile: three_counted.eyd: segment 3: Cannot find segment\n"},
        {{"events", "three_counted.eyd", "-o", "events.tsv", "--format", "tsv"}, kDamaged,
         "kivfile: three_counted.eyd: segment 3: Cannot find segment\n"},
        {{"export", "scene.csv", "--segment", "2"}, kUsage, "kivfile: scene.csv: there is no segment 2; the file has segment 1 only\n"},
        {{"export", "scene.csv", "--from", "500", "--to", "100"}, kUsage,
         "kivfile export: --to must not be before --from\nRun 'kivfile export --help' for the options.\n"},
        {{"export", "scene.csv", "--columns", "frame,pupil,sample"}, kUsage,
         "kivfile: scene.csv: --columns: the file has no item 'pupil'; its items are sample, time_secs, frame, "
         "time_stamp, horz_gaze_coord, vert_gaze_coord, pupil_diam, pupil_pos_horz, pupil_pos_vert, cr_pos_horz, "
         "cr_pos_vert, pupil_recogn and CR_recogn\n"},
        {{"export", "scene.csv", "-o", "no/such/folder/out.csv"}, kOutputFailed,
         "kivfile: no/such/folder/out.csv: its folder cannot be opened: No such file or directory\n"},
        {{"--module", "not_a_module.so", "info", "scene.csv"}, kNoLibrary,
         "kivfile: not_a_module.so: the module does not load\n"},
        {{"info", "scene.csv"}, kNoLibrary, "kivfile: KIVFILELIB2_MODULE: not_a_module.so: the module does not load\n",
         "not_a_module.so"},
        // The option wins over the variable.
        {{"info", "scene.csv", "--module", "not_a_module.so"}, kNoLibrary,
         "kivfile: not_a_module.so: the module does not load\n", KIVFILE_MODULE_PATH},
    };
    for (const Case& c : cases) {
        const ProgramResult run = Kivfile(c.args, m_dir.Path(), c.moduleVariable);
        EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
    }
    // A FIFO is refused at once, whatever its name says, instead of waiting for a writer.
    for (const char* name : {"pipe.csv", "pipe.dat"}) {
        ASSERT_TRUE(MakeFifo(m_dir.File(name))) << name;
        ProgramResult run;
        EXPECT_TRUE(FinishesWithoutAWriter(m_dir.File(name), [&] { run = Kivfile({"info", name}, m_dir.Path()); }))
            << name << ": kivfile waited for a writer";
        EXPECT_EQ(run.status, kUnreadable) << name;
        EXPECT_EQ(run.err, std::string("kivfile: ") + name +
                               ": cannot open: Cannot open the file. It is not a regular file\n");
    }
    // The records before the damage are written.
    const std::vector<uint8_t> written = ReadWholeFile(m_dir.File("out.tsv"));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 5);
    // And the events of the segments before it: a start, an end and the blink of each (its
    // pupil diameter is 0, so the pupil is not recognised).
    const std::vector<uint8_t> events = ReadWholeFile(m_dir.File("events.tsv"));
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 7);

    // info shows what can be read, the reason where something cannot, and says so at the end.
    const ProgramResult info = Kivfile({"info", "three_counted.eyd", "--json"}, m_dir.Path());
    EXPECT_EQ(info.status, kDamaged);
    EXPECT_EQ(info.err, "kivfile: three_counted.eyd: some of the file's information cannot be read (shown above)\n");
    EXPECT_EQ(nlohmann::json::parse(info.out)["segments"][2], nlohmann::json::parse(R"({"segment": 3, "error": "Cannot find segment"})"));
    EXPECT_EQ(nlohmann::json::parse(info.out)["segments"][1]["numberDataRecords"], 2);

    // A header that counts far more segments than the file holds: asking stops at the first
    // one the file lacks.
    const ProgramResult many = Kivfile({"info", "far_too_many.eyd"}, m_dir.Path());
    EXPECT_EQ(many.status, kDamaged);
    const std::string segments = many.out.substr(many.out.find("Segments ("));
    EXPECT_EQ(segments.substr(0, segments.find("Overtimes")),
              "Segments (2000000000)\n"
              "  segment  numberDataRecords           startTime            stopTime  startVideoAnnotationCount  "
              "startVideoAnnotationCountRightEye\n"
              "        1                  2                   0  0.03333333333333333                          0                                  0\n"
              "        2                  2  0.16666666666666666                 0.2                          0                                  0\n"
              "        3  (cannot be read: Cannot find segment)\n"
              "  (segments 4 to 2000000000 not asked)\n\n");
    const ProgramResult manyExported = Kivfile({"export", "far_too_many.eyd", "-o", "many.csv"}, m_dir.Path());
    EXPECT_EQ(manyExported.status, kDamaged);
    EXPECT_EQ(manyExported.err, "kivfile: far_too_many.eyd: segment 3: Cannot find segment\n");
}

// A file changed while kivfile reads it is damage, whatever the change: the export exits with
// the damage status and says that the file changed since it was opened. kivfile writes into a
// pipe that the test drains only after the change, so the change comes in the middle of the
// read, far behind what the readers hold ahead.
TEST_F(KivfileTest, AFileChangedWhileItIsReadIsDamage)
{
    constexpr int kRecords = 40000;
    const std::string csv = VistrelWriter().Header().Samples(VistrelWriter::Recording(kRecords, 100)).Text();
    MirvexPlan plan = MonocularRecording();
    const MirvexRecord pattern = plan.segments[0].records[1];
    plan.segments[0].records.assign(kRecords, pattern);
    const std::vector<uint8_t> mirvex = BuildMirvexFile(plan).bytes;
    const auto cut = [](const std::string& path, size_t size) { ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size / 2)), 0); };
    // Bytes written over three quarters in: the size stays, the modification time does not.
    const auto overwrite = [](const std::string& path, size_t size) {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, static_cast<long>(size / 4 * 3), SEEK_SET);
        const std::string newlines(4096, '\n');
        std::fwrite(newlines.data(), 1, newlines.size(), file);
        std::fclose(file);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(const std::string&, size_t)> change;
        const char* how;  // what the message says of the change
    };
    const std::vector<uint8_t> csvBytes(csv.begin(), csv.end());
    const Case cases[] = {
        {"cut.csv", csvBytes, cut, "it is "},
        {"written_over.csv", csvBytes, overwrite, "it has been written to"},
        {"cut.dat", mirvex, cut, "it is "},
        {"written_over.dat", mirvex, overwrite, "it has been written to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.Write(c.name, c.bytes);
        // An old modification time, so that the change gives another one however soon it comes.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        const std::string errPath = m_dir.File(std::string(c.name) + ".err");
        const std::string command = "cd '" + m_dir.Path() + "' && env -u KIVFILELIB2_MODULE KIV_REGISTRY_FILE='" +
                                    m_dir.File("registry") + "' '" + KIVFILE_PROGRAM + "' export " + c.name + " 2>'" +
                                    errPath + "'";
        std::FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char buffer[4096];
        ASSERT_EQ(std::fread(buffer, 1, sizeof buffer, out), sizeof buffer);
        c.change(path, c.bytes.size());
        while (std::fread(buffer, 1, sizeof buffer, out) > 0) {
        }
        const int status = pclose(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kDamaged);
        std::ifstream errFile(errPath);
        const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
        EXPECT_NE(err.find(std::string(c.name) + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("the file changed since it was opened: ") + c.how), std::string::npos) << err;
    }
}

// scene.csv is not written here. Since a file that cannot be opened gives kUnreadable, the status
// kUsage also shows that the arguments are judged before the file is touched.
TEST_F(KivfileTest, BadUsageExitsWithTheUsageStatus)
{
    // Between them an unknown command, too few and too many files, values out of range or of the
    // wrong kind, an unknown option, and an option that ends the line without its value.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate", "scene.csv"},
        {"info"},
        {"info", "a.csv", "b.csv"},
        {"export", "scene.csv", "--format", "xml"},
        {"export", "scene.csv", "--segment", "0"},
        {"export", "scene.csv", "--segment", "two"},
        {"export", "scene.csv", "--from", "5ms"},
        {"export", "scene.csv", "--to", "99999999999"},
        {"export", "scene.csv", "--time-format", "newest"},
        {"export", "scene.csv", "--rate", "0"},
        {"export", "scene.csv", "--rate", "-30"},
        {"export", "scene.csv", "--rate", "nan"},
        {"export", "scene.csv", "--rate", "inf"},
        {"info", "scene.csv", "--color"},
        {"export", "scene.csv", "--columns", ","},
        {"export", "scene.csv", "--bool", "yes"},
        {"--version", "--module"},
    };
    for (const auto& args : cases) {
        const ProgramResult run = Kivfile(args, m_dir.Path());
        EXPECT_EQ(run.status, kUsage) << ::testing::PrintToString(args);
        // Only the presence of a message is asked for. The exact words for the options of export
        // are compared in the next test.
        EXPECT_NE(run.err, "") << ::testing::PrintToString(args);
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
    }
}

// Each option that gets a text it cannot take says what it takes, in words, and what it got.
TEST_F(KivfileTest, OptionErrorsSayWhatTheOptionTakes)
{
    m_dir.Write("scene.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(5, 100)).Text());
    const std::string help = "\nRun 'kivfile export --help' for the options.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--from", "abc"}, "--from takes a time in milliseconds, a whole number from -2147483648 to 2147483647, got 'abc'"},
        {{"--from", "-2147483649"},
         "--from takes a time in milliseconds, a whole number from -2147483648 to 2147483647, got '-2147483649'"},
        {{"--from", "1.5"}, "--from takes a time in milliseconds, a whole number from -2147483648 to 2147483647, got '1.5'"},
        {{"--to", "99999999999"},
         "--to takes a time in milliseconds, a whole number from -2147483648 to 2147483647, got '99999999999'"},
        {{"--segment", "0"}, "--segment takes a segment number, a whole number from 1 to 2147483647, got '0'"},
        {{"--segment", "two"}, "--segment takes a segment number, a whole number from 1 to 2147483647, got 'two'"},
        {{"--segment"}, "--segment takes a value (N), got none"},
        {{"--rate", "nan"}, "--rate takes a record rate in hertz, a number above 0, got 'nan'"},
        {{"--rate", "-30"}, "--rate takes a record rate in hertz, a number above 0, got '-30'"},
        {{"--rate", "30Hz"}, "--rate takes a record rate in hertz, a number above 0, got '30Hz'"},
        {{"--format", "xml"}, "--format takes csv, tsv or jsonl, got 'xml'"},
        {{"--time-format", "newest"}, "--time-format takes old or new, got 'newest'"},
        {{"--bool", "yes"}, "--bool takes text or numeric, got 'yes'"},
        {{"--columns", "frame,,sample"}, "--columns takes item names separated by commas, none of them empty, got 'frame,,sample'"},
        {{"--threads", "0"}, "--threads takes a thread count, a whole number from 1 to 1024, got '0'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", "scene.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = Kivfile(args, m_dir.Path());
        EXPECT_EQ(run.status, kUsage) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, "kivfile export: " + c.err + help) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
    }
}

// --version names the library's version from its module's version resource and the module;
// bare kivfile prints the help; a word that is no command is named with the commands.
TEST_F(KivfileTest, VersionHelpAndCommands)
{
    // The program prints the module's path in its resolved form. The path from the build is
    // resolved in the same way here, or a symbolic link or a ".." in it would make equal files
    // look different.
    const std::string module = std::filesystem::canonical(KIVFILE_MODULE_PATH).string();
    EXPECT_EQ(Output({"--version"}), "kivfile 2.12.0\nmodule: " + module + "\n");
    EXPECT_EQ(Output({"--module", KIVFILE_MODULE_PATH, "--version"}), "kivfile 2.12.0\nmodule: " + module + "\n");
    // --version needs the module, because the version is read from it. Without one there is an
    // error and no version line.
    const ProgramResult missing = Kivfile({"--module", "no_such_module.so", "--version"});
    EXPECT_EQ(missing.status, kNoLibrary);
    EXPECT_EQ(missing.err, "kivfile: no_such_module.so: the module does not load\n");

    const std::string help = Output({"--help"});
    EXPECT_EQ(Output({}), help);
    EXPECT_NE(help.find("--version"), std::string::npos) << help;
    // The line break, two blanks and the blank behind the name match only a line of the command
    // list, so a command that is merely mentioned in a sentence does not count.
    for (const char* command : {"info", "export", "events", "bids"}) EXPECT_NE(help.find(std::string("\n  ") + command + " "), std::string::npos) << help;

    // In the second command line m.so is the value of --module, which leaves infos as the word
    // that is judged as the command. The first element names its type because a braced list alone
    // gives the loop nothing to deduce it from.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"infos", "x.csv"}, {"--module", "m.so", "infos"}}) {
        const ProgramResult run = Kivfile(args);
        EXPECT_EQ(run.status, kUsage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "kivfile: 'infos' is not a command; the commands are:\n"
                  "  info      Show the header, the item names, every segment and every overtime entry\n"
                  "  export    Write the records, one line each, with the item names first\n"
                  "  events    Write the events: marks, external data changes, lost fields, segment starts and ends, "
                  "the scene video\n"
                  "  bids      Write the file as BIDS eye-tracking data: per segment and eye a physio file and its events\n"
                  "Run 'kivfile --help' for the options.\n");
    }
}

// --columns keeps the items named, in the order named, under their column keys: a name the
// file holds twice is numbered as Python's columns number it. --bool numeric writes 1 and 0.
TEST_F(KivfileTest, ColumnsAndNumericBooleans)
{
    MirvexPlan plan = MonocularRecording();
    // Three items named CR_pos_horz, CR_pos_horz and CR_pos_horz.1: their keys are
    // CR_pos_horz, CR_pos_horz.1 and CR_pos_horz.1.1.
    plan.userItems[1].name = "CR_pos_horz";
    plan.userItems[2].name = "CR_pos_horz.1";
    // Write returns the full path, so this file can be used beside the samples although the
    // program runs in the folder of the samples. For the same reason the message below contains
    // the whole path.
    const std::string repeated = m_dir.Write("repeated.eyd", BuildMirvexFile(plan).bytes);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        // The line ending belongs to the format: CR LF for CSV, LF for TSV and JSON lines.
        const char* end;
    };
    // The cases cover a new order, one item asked for twice, repeated names and both forms of
    // booleans. In the third case the first column is the last of the three items. Its 3000000000
    // is above the signed 32-bit range and must not come out negative. In the last case the
    // numbers 1 and 0 stand in the JSON without quotes, while a diameter of zero is still written
    // as 0.0.
    const Case cases[] = {
        // Up to 50 ms at 60 Hz: fields 1 to 3.
        {{"zaltor_monocular.eyd", "--segment", "1", "--to", "50", "--columns", "mark_value,video_field_#,pupil_recogn,pupil_diam"},
         {"mark_value,video_field_#,pupil_recogn,pupil_diam", "1,1,true,412", "0,2,true,413", "0,3,true,414"},
         "\r\n"},
        {{"zaltor_monocular.eyd", "--segment", "1", "--to", "50", "--columns", "pupil_diam,pupil_diam", "--format", "tsv"},
         {"pupil_diam\tpupil_diam", "412\t412", "413\t413", "414\t414"},
         "\n"},
        {{repeated, "--segment", "1", "--columns", "CR_pos_horz.1.1,CR_pos_horz,video_field_#,CR_pos_horz.1"},
         {"CR_pos_horz.1.1,CR_pos_horz,video_field_#,CR_pos_horz.1", "3000000000,50.5,1,10.5", "25,51,2,10.75",
          "26,-51.5,3,-11", "0,0,4,0"},
         "\r\n"},
        // From 110 ms at 60 Hz: fields 8 to 10.
        {{"mirvex_binocular.eyd", "--segment", "2", "--from", "110", "--bool", "numeric", "--columns",
          "left_pupil_recogn,left_CR_recogn,right_pupil_recogn,left_pupil_diam"},
         {"left_pupil_recogn,left_CR_recogn,right_pupil_recogn,left_pupil_diam", "1,1,1,4.375", "1,1,1,4.4375", "1,0,0,0"},
         "\r\n"},
        {{"mirvex_binocular.eyd", "--segment", "2", "--from", "110", "--bool", "numeric", "--format", "jsonl", "--columns",
          "left_pupil_recogn,left_CR_recogn,right_pupil_recogn,left_pupil_diam"},
         {R"({"left_pupil_recogn":1,"left_CR_recogn":1,"right_pupil_recogn":1,"left_pupil_diam":4.375})",
          R"({"left_pupil_recogn":1,"left_CR_recogn":1,"right_pupil_recogn":1,"left_pupil_diam":4.4375})",
          R"({"left_pupil_recogn":1,"left_CR_recogn":0,"right_pupil_recogn":0,"left_pupil_diam":0.0})"},
         "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The expected first line is the header for CSV and TSV. The JSON case has only records,
        // with the keys in the order that --columns gave.
        EXPECT_EQ(Output(args), Joined(c.lines, c.end)) << ::testing::PrintToString(c.args);
    }
    // The repeated names are listed by their keys when one is missing.
    const ProgramResult unknown = Kivfile({"export", repeated, "--columns", "CR_pos_vert"});
    // An unknown column counts as wrong usage, though it can only be noticed once the file is open
    // and its items are known.
    EXPECT_EQ(unknown.status, kUsage);
    EXPECT_EQ(unknown.err, "kivfile: " + repeated +
                               ": --columns: the file has no item 'CR_pos_vert'; its items are segment, video_field_#, "
                               "time, total_secs, pupil_recogn, CR_recogn, hdtrk_enabled, overtime_count, mark_value, "
                               "XDAT, pupil_pos_horz, pupil_pos_vert, pupil_diam, horz_gaze_coord, vert_gaze_coord, "
                               "CR_pos_horz, CR_pos_horz.1 and CR_pos_horz.1.1\n");
    // Without --bool numeric every boolean of a whole export stays a word; with it none does.
    const std::string words = Output({"export", "mirvex_binocular.eyd"});
    const std::string numbers = Output({"export", "mirvex_binocular.eyd", "--bool", "numeric"});
    EXPECT_EQ(numbers.find("true"), std::string::npos);
    EXPECT_EQ(numbers.find("false"), std::string::npos);
    std::string replaced = words;
    // The comma in front is part of the searched text, which ties a match to the start of a cell.
    // That is enough here because the first column is the segment number and so no boolean begins
    // a line.
    for (const auto& [word, digit] : {std::pair<std::string, std::string>{",true", ",1"}, {",false", ",0"}}) {
        // The search goes on behind the replacement: ",true,true" becomes ",1,true", and the next
        // comma is found at once. Going on by the length of the old word would jump over the start
        // of the cell that follows.
        for (size_t at = replaced.find(word); at != std::string::npos; at = replaced.find(word, at + digit.size()))
            replaced.replace(at, word.size(), digit);
    }
    EXPECT_EQ(numbers, replaced);
}

// An output file whose name ends in .gz is gzip; read back with zlib it is byte for byte
// the plain export, in every form, for the samples and a long file that spans many
// compressed blocks.
TEST_F(KivfileTest, GzipOutputReadsBackToThePlainExport)
{
    // Recording(30000, 1) gives 30000 samples, so the output is far longer than the 16 KB that
    // Gunzip takes in one turn.
    const std::string longFile =
        m_dir.Write("long.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(30000, 1)).Text());
    struct Case {
        std::string file;
        const char* format;
        const char* output;
    };
    // The ending is recognised in capitals too, as out.jsonl.GZ shows.
    const Case cases[] = {
        {"mirvex_binocular.eyd", "csv", "out.csv.gz"}, {"zaltor_binocular.ehd", "tsv", "out.tsv.gz"},
        {"vistrel_scene.csv", "jsonl", "out.jsonl.GZ"}, {longFile, "csv", "long.csv.gz"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = {"export", c.file, "--format", c.format};
        const std::string plain = Output(args);
        // The same command with only -o added, so the format is named by --format in both runs and
        // the two differ in nothing but the place of the output.
        std::vector<std::string> toFile = args;
        toFile.insert(toFile.end(), {"-o", m_dir.File(c.output)});
        EXPECT_EQ(Output(toFile), "");
        const std::vector<uint8_t> packed = ReadWholeFile(m_dir.File(c.output));
        // A gzip member has a header of at least 10 bytes and a trailer of 8, so more than 18
        // bytes means that there is data between them. It also makes the two reads below stay
        // inside the vector.
        ASSERT_GT(packed.size(), 18u) << c.output;
        // 1F 8B are the two bytes that begin a gzip file. The check tells a file written plain
        // from one whose compressed data is wrong.
        EXPECT_EQ(packed[0], 0x1F);
        EXPECT_EQ(packed[1], 0x8B);
        EXPECT_EQ(Gunzip(packed), plain) << c.output;
    }
    // A name that only contains .gz is written plain.
    EXPECT_EQ(Output({"export", "vistrel_scene.csv", "-o", m_dir.File("out.gz.csv")}), "");
    const std::vector<uint8_t> plainFile = ReadWholeFile(m_dir.File("out.gz.csv"));
    // The file must equal what the same export writes to standard output, which shows that the
    // text went through no compression.
    EXPECT_EQ(std::string(plainFile.begin(), plainFile.end()), Output({"export", "vistrel_scene.csv"}));
}

// The module named by the option or the variable gives the same as the one found by itself.
TEST_F(KivfileTest, TheModuleCanBeNamed)
{
    const std::string found = Output({"info", "zaltor_binocular.ehd"});
    EXPECT_EQ(Output({"--module", KIVFILE_MODULE_PATH, "info", "zaltor_binocular.ehd"}), found);
    // Output has no parameter for the variable, so this run goes through Kivfile, which puts the
    // path into KIVFILELIB2_MODULE, and checks the status itself.
    const ProgramResult named = Kivfile({"info", "zaltor_binocular.ehd"}, kExamples, KIVFILE_MODULE_PATH);
    EXPECT_EQ(named.status, kSuccess);
    EXPECT_EQ(named.out, found);
}

// The export reads in bulk through a file object of its own, and record by record through a
// module that is named: both give the same bytes, at any thread count.
TEST_F(KivfileTest, ExportGivesTheSameBytesHoweverItReads)
{
    for (const char* name : {"mirvex_binocular.eyd", "zaltor_monocular.eyd", "zaltor_binocular.ehd", "vistrel_scene.csv"}) {
        for (const char* form : {"csv", "tsv", "jsonl"}) {
            const std::vector<std::string> args = {"export", name, "--format", form, "--time-format", "new", "--from", "20"};
            std::vector<std::string> named = {"--module", KIVFILE_MODULE_PATH};
            named.insert(named.end(), args.begin(), args.end());
            std::vector<std::string> threads = args;
            threads.insert(threads.end(), {"--threads", "3"});
            const std::string bulk = Output(args);
            EXPECT_NE(bulk.find('\n'), std::string::npos) << name;
            EXPECT_EQ(Output(named), bulk) << name << ", " << form;
            EXPECT_EQ(Output(threads), bulk) << name << ", " << form;
        }
    }
}

// Names that no code page holds, and names whose bytes are not UTF-8, open as the system holds
// them; the output shows the name in UTF-8, with U+FFFD for each byte that is not.
TEST_F(KivfileTest, NamesBeyondTheCodePageOpen)
{
    struct Case {
        std::string sample, name, shown;
    };
    // In the last name the bytes FC and FF cannot occur in UTF-8, so each is shown as EF BF BD,
    // the UTF-8 form of U+FFFD. The file on disk keeps the original bytes, and those are what the
    // program is given. The first two names are valid UTF-8 and are shown unchanged.
    const Case cases[] = {
        {"zaltor_monocular.eyd", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2.eyd",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2.eyd"},
        {"mirvex_binocular.eyd", "\xE6\x9D\x8E\xE6\x98\x8E.eyd", "\xE6\x9D\x8E\xE6\x98\x8E.eyd"},
        {"vistrel_scene.csv", "Lauf \xFC\xFF.csv", "Lauf \xEF\xBF\xBD\xEF\xBF\xBD.csv"},
    };
    for (const Case& c : cases) {
        // A copy of the sample under the name to be tested, so that the name is the only
        // difference between the two files.
        m_dir.Write(c.name, ReadWholeFile(kExamples + "/" + c.sample));
        const nlohmann::json info = nlohmann::json::parse(Output({"info", c.name, "--json"}, m_dir.Path()));
        // The header gives the name under which the file was opened, so it follows the copy's name
        // and not that of the sample.
        EXPECT_EQ(info["header"]["eyedat_file_name"], c.shown) << c.sample;
        const nlohmann::json sample = nlohmann::json::parse(Output({"info", c.sample, "--json"}));
        // Equal segments show that the copy was really read, beyond its name being displayed
        // properly.
        EXPECT_EQ(info["segments"], sample["segments"]) << c.sample;
    }
}

TEST_F(KivfileTest, HelpOnEveryCommand)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"export", "--help"}, {"events", "--help"}}) {
        // Help is a success: it goes to standard output, leaves standard error empty and asks for
        // no file, not even after a command that otherwise needs one.
        const ProgramResult run = Kivfile(args);
        EXPECT_EQ(run.status, kSuccess) << args[0];
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("Usage: "), std::string::npos) << run.out;
    }
    // --time-format belongs to export and --json to info, so these lines show that each command
    // describes its own options.
    EXPECT_NE(Kivfile({"export", "--help"}).out.find("--time-format"), std::string::npos);
    EXPECT_NE(Kivfile({"info", "--help"}).out.find("--json"), std::string::npos);
}

// The events of a window of the Mirvex sample: its marks and external data changes, the three
// fields lost in segment 1 and the window's first and last records as the segment's bounds.
TEST_F(KivfileTest, EventsOfAWindow)
{
    const std::string sample = kExamples + "/mirvex_binocular.eyd";
    // From 50 to 200 ms at 60 Hz are fields 4 to 12, which last 9 / 60 = 0.15 s, the duration of
    // segment_start. The loss begins with field 8 at 5 + 7 / 60 and lasts 3 / 60 = 0.05 s. It is
    // listed under record 11, the first field after it, so the record column holds video fields.
    // The first record of the window gives an xdat event too, although nothing before it is shown.
    EXPECT_EQ(Output({"events", sample, "--segment", "1", "--from", "50", "--to", "200", "--format", "tsv"}),
              Joined({"onset\tduration\tkind\tvalue\tchannel\tsegment\trecord",
                      "5.05\t0.15\tsegment_start\t1\t\t1\t4",
                      "5.05\t0\txdat\t1004\tXDAT\t1\t4",
                      "5.066666666666666\t0\txdat\t1005\tXDAT\t1\t5",
                      "5.083333333333333\t0\txdat\t1006\tXDAT\t1\t6",
                      "5.1\t0\txdat\t1007\tXDAT\t1\t7",
                      "5.116666666666666\t0.05\tlost\t3\t\t1\t11",
                      "5.166666666666667\t0\txdat\t1011\tXDAT\t1\t11",
                      "5.183333333333334\t0\txdat\t1012\tXDAT\t1\t12",
                      "5.183333333333334\t0\tsegment_end\t1\t\t1\t12"},
                     "\n"));
    const std::string video = Output({"events", kExamples + "/vistrel_scene.csv", "--format", "jsonl"});
    // A JSON line doubles the backslashes of the path, and the raw string here has them doubled as
    // well. The channel is null where the TSV form leaves the cell empty. The search begins at
    // kind, so the times in front of it are not compared.
    EXPECT_NE(video.find(R"("kind":"video","value":"C:\\Recordings\\P12\\scene_0003.avi","channel":null,"segment":1,"record":1})"),
              std::string::npos)
        << video;
    const ProgramResult inverted = Kivfile({"events", sample, "--from", "100", "--to", "50"});
    EXPECT_EQ(inverted.status, kUsage);
    // The same rule as for export, but the message and its hint name the events command.
    EXPECT_EQ(inverted.err, "kivfile events: --to must not be before --from\nRun 'kivfile events --help' for the options.\n");
}

// With standard error not a terminal nothing but the records is written, however long the export.
TEST_F(KivfileTest, NoProgressWhenStandardErrorIsNotATerminal)
{
    m_dir.Write("long.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(30000, 1)).Text());
    const std::string out = m_dir.File("long_records.csv");
    const ProgramResult run = Kivfile({"export", "long.csv", "-o", out}, m_dir.Path());
    EXPECT_EQ(run.status, kSuccess);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const std::vector<uint8_t> bytes = ReadWholeFile(out);
    // 30000 records and the header. The rows are counted by the CSV reader, so a last line that
    // was cut off would be reported as well.
    EXPECT_EQ(ReadCsv(std::string(bytes.begin(), bytes.end())).size(), 30001u);
}

// With standard error on a terminal the output is the same, and the terminal shows nothing
// but the bar: lines redrawn in place, wiped at the end.
TEST_F(KivfileTest, ProgressGoesToTheTerminalOnly)
{
    m_dir.Write("long.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(200000, 1)).Text());
    const std::string plain = m_dir.File("plain.csv");
    const std::string shown = m_dir.File("shown.csv");
    // The plain file comes from a run whose standard error is not a terminal, and it is the
    // measure for the run on the terminal below.
    ASSERT_EQ(Kivfile({"export", "long.csv", "-o", plain}, m_dir.Path()).status, kSuccess);
    const ProgramResult run = RunOnTerminal(KIVFILE_PROGRAM, {"export", "long.csv", "-o", shown},
                                            {{"KIV_REGISTRY_FILE", m_dir.File("registry")}}, m_dir.Path());
    EXPECT_EQ(run.status, kSuccess);
    EXPECT_TRUE(ReadWholeFile(shown) == ReadWholeFile(plain));
    // How much of the bar shows depends on how long the export takes; its form does not.
    std::string rest = run.out;
    // Takes the terminal's text apart one redraw at a time. Each is a carriage return, the text of
    // the bar and ESC [ K, which erases the rest of the line. A run too quick to draw a bar leaves
    // nothing to take apart and passes.
    while (!rest.empty()) {
        ASSERT_EQ(rest[0], '\r') << run.out;
        const size_t end = rest.find("\033[K");
        ASSERT_NE(end, std::string::npos) << run.out;
        // The text lies between the carriage return at 0 and the erase sequence, hence end - 1
        // characters from 1. The next redraw starts 3 characters after end, the length of ESC [ K.
        const std::string line = rest.substr(1, end - 1);
        EXPECT_TRUE(line.empty() || (line.find(" records ") != std::string::npos && line.find("/s") != std::string::npos))
            << line;
        rest = rest.substr(end + 3);
        if (rest.empty()) {
            // The last redraw has to be an empty one: it wipes the bar, so nothing stays on the
            // line for the shell to write over.
            EXPECT_EQ(line, "") << "the bar is wiped at the end";
        }
    }
}

}  // namespace

// kivfile bids writes every segment and every eye of a sample, each physio row with one value
// per column of its sidecar and on the rate grid (the Mirvex sample's lost fields 8 to 10 as
// n/a, with their segment, field and times), and refuses a monocular file that names no eye.
TEST_F(KivfileTest, BidsWritesEverySegmentAndEye)
{
    struct Case {
        const char* sample;
        std::vector<std::string> extra;
        std::vector<std::string> physio;  // the names' ends after sub-s1_task-t1_
    };
    // eye1 is the left eye and eye2 the right. A file with one segment has no run part in its
    // names. The last case shows that the part stays, with the segment's own number, when a single
    // segment is chosen from a file with two. The names of each case are in sorted order, as the
    // comparison needs.
    const Case cases[] = {
        {"mirvex_binocular.eyd", {}, {"run-1_recording-eye1", "run-1_recording-eye2", "run-2_recording-eye1", "run-2_recording-eye2"}},
        {"zaltor_binocular.ehd", {}, {"recording-eye1", "recording-eye2"}},
        {"zaltor_monocular.eyd", {"--eye", "right"}, {"run-1_recording-eye2", "run-2_recording-eye2"}},
        {"vistrel_scene.csv", {"--eye", "left"}, {"recording-eye1"}},
        {"mirvex_binocular.eyd", {"--eye", "right", "--segment", "2"}, {"run-2_recording-eye2"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new folder for each case, so the listing below finds the files of that case alone. The
        // first one, bids0, is read once more after the loop.
        const std::string out = m_dir.File("bids" + std::to_string(n++));
        std::vector<std::string> args = {"bids", c.sample, "--out", out, "--subject", "s1", "--task", "t1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(Output(args), "") << c.sample;
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(out + "/sub-s1/beh")) {
            const std::string name = entry.path().filename().string();
            const std::string end = "_physio.tsv.gz";
            // The length is compared first, because the subtraction is unsigned and would wrap
            // round for a name shorter than the ending. The sidecars and event files in the folder
            // do not match and are passed over.
            if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) {
                // Takes what lies between the 15 characters of "sub-s1_task-t1_" and the ending. A
                // name of 49 characters with the 14 of "_physio.tsv.gz" leaves 20, such as
                // run-1_recording-eye1.
                written.push_back(name.substr(std::strlen("sub-s1_task-t1_"), name.size() - end.size() - 15));
            }
        }
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.physio) << c.sample;
        for (const std::string& physio : written) {
            const std::string base = out + "/sub-s1/beh/sub-s1_task-t1_" + physio;
            const std::vector<uint8_t> sidecarBytes = ReadWholeFile(base + "_physio.json");
            const nlohmann::json sidecar = nlohmann::json::parse(sidecarBytes.begin(), sidecarBytes.end());
            // The physio table has no header line of its own. The sidecar's Columns are what names
            // its cells, so their number is the width each row must have.
            const size_t columns = sidecar.at("Columns").size();
            const std::string rows = Gunzip(ReadWholeFile(base + "_physio.tsv.gz"));
            ASSERT_FALSE(rows.empty()) << physio;
            size_t begin = 0;
            while (begin < rows.size()) {
                const size_t end = rows.find('\n', begin);
                // Each row must end in a line break, the last one too. Without this check a row
                // that is cut off would set begin to 0 again, as npos + 1 wraps round, and the
                // loop would not end.
                ASSERT_NE(end, std::string::npos);
                const std::string row = rows.substr(begin, end - begin);
                // A row with n tabs has n + 1 cells. A lost field must therefore be written with
                // all its cells as n/a and not as a short row.
                EXPECT_EQ(static_cast<size_t>(std::count(row.begin(), row.end(), '\t')) + 1, columns) << physio << ": " << row;
                begin = end + 1;
            }
        }
    }
    const std::string left = Gunzip(
        ReadWholeFile(m_dir.File("bids0") + "/sub-s1/beh/sub-s1_task-t1_run-1_recording-eye1_physio.tsv.gz"));
    // 5.183333333333334 is the time of field 12, so the cut leaves fields 1 to 11. The rows stand
    // 1 / 60 s apart right through the loss: field 8 gets 5 + 7 / 60 = 5.116666666666666. Its
    // segment, field number and times are known from the grid, and the measured cells are n/a.
    // Field 11 then has the count of 3 lost fields.
    EXPECT_EQ(left.substr(0, left.find("5.183333333333334")),
              "5\t2.5\t12.5\t4.3125\t1\t1\t1\t0\t1\t1\t5\t0\t1\t1001\t61.3\n"
              "5.016666666666667\t2.75\t12.5\t4.375\t1\t1\t1\t0\t1\t2\t5.016666666666667\t0\t0\t1002\t61.4\n"
              "5.033333333333333\t2.375\t12.5\t4.4375\t1\t1\t1\t0\t1\t3\t5.033333333333333\t0\t0\t1003\t61.2\n"
              "5.05\t2.625\t12.5\t4.5\t1\t1\t1\t0\t1\t4\t5.05\t0\t0\t1004\t61.3\n"
              "5.066666666666666\t2.25\t12.5\t4.5625\t1\t1\t1\t0\t1\t5\t5.066666666666666\t0\t0\t1005\t61.4\n"
              "5.083333333333333\t2.5\t12.5\t4.25\t1\t1\t1\t0\t1\t6\t5.083333333333333\t0\t0\t1006\t61.2\n"
              "5.1\t2.75\t12.5\t4.3125\t1\t1\t1\t0\t1\t7\t5.1\t0\t0\t1007\t61.3\n"
              "5.116666666666666\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\t1\t8\t5.116666666666666\tn/a\tn/a\tn/a\tn/a\n"
              "5.133333333333334\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\t1\t9\t5.133333333333334\tn/a\tn/a\tn/a\tn/a\n"
              "5.15\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\t1\t10\t5.15\tn/a\tn/a\tn/a\tn/a\n"
              "5.166666666666667\t4.25\t12.5\t4.5625\t1\t1\t1\t0\t1\t11\t5.166666666666667\t3\t0\t1011\t61.4\n");

    const ProgramResult refused = Kivfile({"bids", "vistrel_scene.csv", "--out", m_dir.File("refused"), "--subject",
                                           "s1", "--task", "t1"});
    // The loop above wrote this sample without trouble once --eye was given. Leaving the eye out
    // is answered as wrong usage, and the message names the two values to choose from.
    EXPECT_EQ(refused.status, kUsage);
    EXPECT_EQ(refused.err,
              "kivfile bids: the file records one eye and its items do not say which: name the eye, left or right\n"
              "Run 'kivfile bids --help' for the options.\n");
}
