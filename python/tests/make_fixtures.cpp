// Writes the data files that the Python tests read, with the project's own fixture writers:
//   kivfile_make_fixtures <folder>                 the test files
//   kivfile_make_fixtures --large <folder> <n>     one file per format with about n records
//   kivfile_make_fixtures --far-jumps <folder>     files whose frame numbers jump so far that
//                                                  the rate grid refuses them, or only just not
// Each written file name is printed on a line of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "kivfile_recordings.h"
#include "lossy_recordings.h"
#include "zaltor_fixture_writer.h"

namespace {

std::string g_folder;

void Write(const std::string& name, const std::string& bytes)
{
    const std::string path = g_folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
    std::cout << name << "\n";
}

void Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    Write(name, std::string(bytes.begin(), bytes.end()));
}

std::vector<ZaltorItemEntry> ZaltorItems(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<ZaltorItemEntry> items;
    for (const auto& [name, type] : entries) items.push_back({name, type});
    return items;
}

ZaltorSegment ZaltorSegmentOf(int32_t startField, int count, bool binocular, int seed)
{
    ZaltorSegment segment;
    segment.startField = startField;
    segment.stopField = startField + count;
    for (int i = 0; i < count; ++i) {
        ZaltorRecord record;
        if (i == 0) record.Start();
        if (i == count - 1) record.End();
        record.Xdat(100 + i, 200 + i).Mark((seed + i) % 256);
        record.Set("HORZ_EYE_POS", 1000 + seed + i).Set("VERT_EYE_POS", -500 + i);
        record.Set("PUPIL_DIAMETER", (i % 5 == 4) ? 0 : 300 + i);
        if (binocular) {
            record.Set("R_HORZ_EYE_POS", 2000 + i).Set("R_VERT_EYE_POS", 700 - i);
            record.Set("R_PUPIL_DIAM", (i % 6 == 5) ? 0 : 310 + i);
        }
        segment.records.push_back(record);
    }
    return segment;
}

void WriteZaltorFiles(int perSegment, const std::string& suffix)
{
    ZaltorFile mono;
    mono.version = "V1.3";
    mono.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"},
                              {"VERT_EYE_POS", "WORD"},
                              {"PUPIL_DIAMETER", "WORD"},
                              {"EXTERNAL_DATA", "WORD"},
                              {"MARK_FLAGS", "BYTE"}});
    mono.segments = {ZaltorSegmentOf(0, perSegment, false, 1), ZaltorSegmentOf(perSegment + 60, perSegment / 2, false, 7)};
    Write("zaltor_monocular" + suffix + ".eyd", BuildZaltorFile(mono).bytes);

    ZaltorFile bino = mono;
    bino.version = "V1.3BC";
    bino.items = ZaltorItems({{"L_HORZ_EYE_POS", "WORD"},
                              {"L_VERT_EYE_POS", "WORD"},
                              {"L_PUPIL_DIAM", "WORD"},
                              {"L_EXT_DATA", "WORD"},
                              {"R_HORZ_EYE_POS", "WORD"},
                              {"R_VERT_EYE_POS", "WORD"},
                              {"R_PUPIL_DIAM", "WORD"},
                              {"R_EXT_DATA", "WORD"},
                              {"MARK_FLAGS", "BYTE"}});
    bino.segments = {ZaltorSegmentOf(0, perSegment, true, 3)};
    Write("zaltor_binocular" + suffix + ".ehd", BuildZaltorFile(bino).bytes);
}

// A file whose header counts three segments where the directory has two: the third cannot be
// asked for, after the records of the first two.
void WriteDamagedZaltorFile()
{
    ZaltorFile file;
    file.version = "V1.3";
    file.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"}, {"VERT_EYE_POS", "WORD"}, {"PUPIL_DIAMETER", "WORD"}});
    file.segments = {ZaltorSegmentOf(0, 20, false, 1), ZaltorSegmentOf(80, 10, false, 2)};
    file.userSegments = 3;
    Write("damaged_zaltor.eyd", BuildZaltorFile(file).bytes);
}

// A file whose segment data lies beyond its end: the open refuses it with a message box.
void WriteRefusedZaltorFile()
{
    ZaltorFile file;
    file.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"}});
    file.segments = {ZaltorSegmentOf(0, 5, false, 0)};
    file.directory = std::vector<ZaltorDirectoryEntry>{ZaltorDirectoryEntry::Raw(1 << 30, 0, 5)};
    Write("zaltor_bad_offset.eyd", BuildZaltorFile(file).bytes);
    // A record out of sync: the open fails without a message box and without a text.
    ZaltorFile unsynced;
    unsynced.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"}});
    unsynced.segments = {ZaltorSegmentOf(0, 5, false, 0), ZaltorSegmentOf(60, 5, false, 0)};
    unsynced.segments[1].records[0] = Rec();
    Write("zaltor_out_of_sync.eyd", BuildZaltorFile(unsynced).bytes);
}

// Recordings with lost fields in several segments, a Vistrel frame jump, marks, external data
// changes and samples without a recognised pupil, for the rate grid and the events.
void WriteLossyFiles()
{
    Write("lossy_zaltor.eyd", BuildZaltorFile(LossyZaltor(false)).bytes);
    Write("lossy_zaltor_binocular.eyd", BuildZaltorFile(LossyZaltor(true)).bytes);
    Write("lossy_mirvex.dat", BuildMirvexFile(LossyMirvex()).bytes);
    VistrelWriter vistrel({true, true});
    vistrel.Header().Samples(JumpyVistrel());
    Write("lossy_vistrel.csv", vistrel.Text());
}

// A binocular recording whose eyes go unrecognised in runs on both sides of the longest blink:
// segment 1 (120 records, 3 fields lost before record 45): the left pupil is 0 in records 10-12
// and 40-79, the right in 20-49 (across the loss) and 100-119 (to the segment's end); segment 2
// (40 records): the right pupil is 0 in records 0-29, exactly the longest blink.
void WriteValidityFile()
{
    ZaltorFile file;
    file.version = "V1.3BC";
    file.updateRate = 60;
    file.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"}, {"VERT_EYE_POS", "WORD"}, {"PUPIL_DIAMETER", "WORD"},
                              {"R_HORZ_EYE_POS", "WORD"}, {"R_VERT_EYE_POS", "WORD"}, {"R_PUPIL_DIAM", "WORD"}});
    struct Plan {
        int32_t startField;
        int records;
        std::vector<std::pair<int, int>> left, right;
        int lossBefore, lostFields;
    };
    const Plan plans[] = {{600, 120, {{10, 12}, {40, 79}}, {{20, 49}, {100, 119}}, 45, 3},
                          {1800, 40, {}, {{0, 29}}, -1, 0}};
    auto within = [](const std::vector<std::pair<int, int>>& runs, int i) {
        for (const auto& [first, last] : runs) {
            if (i >= first && i <= last) return true;
        }
        return false;
    };
    for (const Plan& plan : plans) {
        ZaltorSegment segment;
        segment.startField = plan.startField;
        for (int i = 0; i < plan.records; ++i) {
            ZaltorRecord record;
            if (i == 0) record.Start();
            if (i == plan.records - 1) record.End();
            if (i == plan.lossBefore) record.Skip(static_cast<uint8_t>(plan.lostFields));
            record.Set("HORZ_EYE_POS", 500 + i).Set("VERT_EYE_POS", 300 - i);
            record.Set("PUPIL_DIAMETER", within(plan.left, i) ? 0 : 400 + i % 9);
            record.Set("R_HORZ_EYE_POS", 520 + i).Set("R_VERT_EYE_POS", 310 - i);
            record.Set("R_PUPIL_DIAM", within(plan.right, i) ? 0 : 410 + i % 7);
            segment.records.push_back(record);
        }
        segment.stopField = plan.startField + plan.records + plan.lostFields;
        file.segments.push_back(segment);
    }
    Write("validity_zaltor.ehd", BuildZaltorFile(file).bytes);
}

void WriteTestFiles()
{
    WriteLossyFiles();
    WriteValidityFile();
    Write("mirvex_monocular.dat", BuildMirvexFile(MonocularRecording()).bytes);
    Write("mirvex_binocular.dat", BuildMirvexFile(BinocularRecording()).bytes);
    Write("mirvex_long.dat", BuildMirvexFile(LongMirvex(3, 400)).bytes);
    {
        MirvexPlan empty = MonocularRecording();
        empty.segments[1].records.clear();
        empty.overtimes.clear();
        Write("mirvex_empty_segment.dat", BuildMirvexFile(empty).bytes);
    }

    VistrelWriter video({true, true});
    video.Header().Samples(VideoRecording(300, 100));
    Write("vistrel_video.csv", video.Text());
    VistrelWriter plain;
    plain.CrLf().Header().Samples(VistrelWriter::Recording(45, 7));
    Write("vistrel_plain.csv", plain.Text());
    {
        // Time stamp texts of different lengths make a text column that numpy pads.
        std::vector<VistrelSample> samples = VistrelWriter::Recording(6, 1);
        samples[1].timeStamp = "0:00:00:03";
        samples[3].timeStamp = "00:00:00:10 late";
        samples[4].timeStamp = "";
        VistrelWriter ragged;
        ragged.Header().Samples(samples);
        Write("vistrel_ragged_stamps.csv", ragged.Text());
    }

    WriteZaltorFiles(90, "");
    WriteRefusedZaltorFile();
    WriteDamagedZaltorFile();

    // Files that open but cannot be read to their end. A block without a record mark in the
    // middle of segment 2 ...
    {
        MirvexPlan damaged = LongMirvex(2, 40);
        damaged.segments[1].records[20].mark = 0x17;
        Write("damaged_mirvex.dat", BuildMirvexFile(damaged).bytes);
    }
    // ... and a line too long to be read between the records of a Vistrel file.
    {
        const std::vector<VistrelSample> samples = VistrelWriter::Recording(12, 1);
        VistrelWriter damaged;
        damaged.Header().Samples({samples.begin(), samples.begin() + 7});
        damaged.Line("8," + std::string(500, '9')).Samples({samples.begin() + 8, samples.end()});
        Write("damaged_vistrel.csv", damaged.Text());
    }

    // Files the library refuses.
    Write("tiny.dat", std::string("[File_Description]\r\n"));
    Write("unknown.dat", std::string(200, 'x'));
    Write("no_header.csv", std::string("just,some,numbers\n1,2,3\n") + std::string(200, '1') + "\n");
}

void WriteLargeFiles(int records)
{
    const MirvexFile mirvex = BuildMirvexFile(LongMirvex(4, records / 4));
    Write("large_mirvex.dat", mirvex.bytes);
    // Where the record blocks lie, for a reader of the raw blocks to compare with.
    size_t blocks = 0;
    for (const auto& segment : mirvex.layout.records) blocks += segment.size() + 1;
    Write("large_mirvex.layout", "first_record " + std::to_string(mirvex.layout.firstRecord) + "\nrecord_size " +
                                     std::to_string(mirvex.layout.recordSize) + "\nblocks " + std::to_string(blocks) +
                                     "\n");
    VistrelWriter video({true, true});
    video.Header().Samples(VideoRecording(records, 1));
    Write("large_vistrel.csv", video.Text());
    WriteZaltorFiles(records * 2 / 3, "_large");
}

// A Vistrel file of three lines whose frame numbers are given as text (a frame number beyond
// 32 bits, which the reader holds at its limit, or any other).
std::string VistrelWithFrames(const std::vector<std::string>& frames)
{
    std::vector<VistrelSample> samples = VistrelWriter::Recording(static_cast<int>(frames.size()), 1);
    VistrelWriter writer;
    writer.Header();
    for (size_t i = 0; i < frames.size(); ++i) {
        samples[i].frame = 0;
        std::string line = VistrelWriter::SampleText(samples[i], VistrelLayout{});
        // The frame is the second field.
        const size_t comma = line.find(',');
        const size_t next = line.find(',', comma + 1);
        line.replace(comma + 1, next - comma - 1, frames[i]);
        writer.Line(line);
    }
    return writer.Text();
}

void WriteFarJumps()
{
    // The first frame held at 2147483647, the next falling far (no loss) and the third rising by
    // 3042 from there: its lost rows' "sample" would count past what an I4 item holds.
    Write("vistrel_sample_beyond_i4.csv", VistrelWithFrames({"99999999999", "-2000", "1042"}));
    // The most lost frames that the grid gives rows, and one more.
    const int64_t limit = int64_t{1} << 22;
    Write("vistrel_lost_at_limit.csv", VistrelWithFrames({"1", std::to_string(limit + 2)}));
    Write("vistrel_lost_beyond_limit.csv", VistrelWithFrames({"1", std::to_string(limit + 3)}));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        g_folder = argv[1];
        WriteTestFiles();
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--far-jumps") {
        g_folder = argv[2];
        WriteFarJumps();
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--large") {
        g_folder = argv[2];
        WriteLargeFiles(std::atoi(argv[3]));
        return 0;
    }
    std::cerr << "usage: kivfile_make_fixtures <folder> | --large <folder> <records> | --far-jumps <folder>\n";
    return 2;
}
