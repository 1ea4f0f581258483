/*
 * Fills recordings of three formats with numbers computed from the record index alone, so a given
 * count gives the same values on each run. The Vistrel writer composes text line by line and sends
 * it to the file in chunks, while the Mirvex and Zaltor writers gather segments in memory, pass
 * them to a fixture builder and write the resulting bytes at once. Both of those take their
 * segment sizes from SplitIntoSegments and keep one index running across segments, so values do
 * not start over at a boundary. A failed write ends in a std::runtime_error; otherwise the caller
 * gets the layout of what was written.
 */
#include "bench_files.h"

#include <cstdio>
#include <stdexcept>

#include "mirvex_fixture_writer.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_fixture_writer.h"

namespace {

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    const bool written = std::fwrite(data, 1, size, out) == size;
    // The close comes first in the condition so that the stream is released even after a short
    // write. It also flushes the buffer, so a full disk may show up only here.
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

// A value that wanders like a measurement, with two decimals.
double Wander(size_t i, int scale, int offset)
{
    // The remainder is made signed before 20000 is taken off, since an unsigned difference would
    // wrap. Results stay within 20 * scale of offset, which serves both as the centre and as a
    // shift of the sequence. For i = 0, scale 3 and offset 310: 310 - 20000 = -19690, / 100 * 3 /
    // 10 = -59.07, + 310 = 250.93. 7919 shares no factor with 40000, so the pattern repeats only
    // after 40000 indexes.
    return static_cast<double>(static_cast<int64_t>((i * 7919u + static_cast<size_t>(offset)) % 40000u) - 20000) /
               100.0 * scale / 10.0 +
           offset;
}

}  // namespace

// Takes full segments off the count until the rest fits in one: 600000 records at 250000 give
// 250000, 250000 and 100000. perSegment must be above zero, or the count would never shrink.
std::vector<size_t> SplitIntoSegments(size_t records, size_t perSegment)
{
    std::vector<size_t> segments;
    while (records > 0) {
        const size_t n = records < perSegment ? records : perSegment;
        segments.push_back(n);
        records -= n;
    }
    // No records still make one empty segment, so the callers' loops run once and the file gets a
    // segment.
    if (segments.empty()) segments.push_back(0);
    return segments;
}

BenchFileLayout WriteVistrelRecording(const std::string& path, size_t records)
{
    const VistrelLayout columns{true, false};
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    BenchFileLayout layout;
    std::string text = VistrelWriter::HeaderText(columns) + "\n";
    for (size_t i = 0; i < records; ++i) {
        VistrelSample s;
        // Multiplying before dividing keeps the rounding from adding up: the stamps run 0, 3, 6,
        // 10, 13, so three frames advance by exactly 10. In hundredths of a second that is 30 Hz.
        s.timeStamp = VistrelWriter::TimeStamp(static_cast<int64_t>(i) * 10 / 3);
        s.frame = static_cast<int32_t>(1000 + i);
        s.crHorz = Wander(i, 3, 310);
        s.crVert = Wander(i + 11, 2, 240);
        // Every 50th frame lost the pupil.
        s.pupilHorz = i % 50 == 7 ? -2000.0 : Wander(i + 23, 4, 322);
        // Must test the same frames as the horizontal value, so that 7, 57, 107 and so on lose
        // both coordinates together.
        s.pupilVert = i % 50 == 7 ? -2000.0 : Wander(i + 37, 4, 251);
        s.pupilRadius = 12 + static_cast<double>(i % 400) / 100.0;
        s.gazeHorz = Wander(i + 41, 10, 320);
        s.gazeVert = Wander(i + 53, 10, 240);
        if (i == 0) s.videoPath = "C:\\Recordings\\subject07\\scene.avi";
        text += VistrelWriter::SampleText(s, columns);
        text += '\n';
        // Passing on the text once it exceeds 1 MiB bounds the memory used, however many records
        // are asked for. The bytes are added to the layout before the text is cleared.
        if (text.size() > (1u << 20)) {
            layout.bytes += text.size();
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) break;
            text.clear();
        }
    }
    // Whatever is left since the last chunk, which for a short recording is the whole file
    // including the header line.
    layout.bytes += text.size();
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
    layout.records = records;
    return layout;
}

BenchFileLayout WriteMirvexRecording(const std::string& path, size_t records)
{
    // The items of a monocular recording; values of items 2 onward in this order:
    // overtime_count, mark_value, XDAT, pupil_pos_horz, pupil_pos_vert, pupil_diam,
    // horz_gaze_coord, vert_gaze_coord, CR_pos_horz, CR_pos_vert, head_distance.
    MirvexPlan plan = MonocularRecording();
    // The ready-made plan is kept for its item definitions; its own segments and overtimes go, so
    // that the file holds just the records generated below.
    plan.segments.clear();
    plan.overtimes.clear();
    int32_t start = 120;
    size_t index = 0;
    for (size_t count : SplitIntoSegments(records, 250000)) {
        MirvexSegment segment;
        segment.startTime = start;
        // One time unit per record, so the length of a segment in time equals its record count.
        segment.stopTime = start + static_cast<int32_t>(count);
        segment.startVideoAnnotationCount = start / 2;
        segment.records.reserve(count);
        for (size_t i = 0; i < count; ++i, ++index) {
            MirvexRecord r;
            // Index 4, 13, 22 and so on get the other status, so a reader meets both values
            // throughout the file.
            r.status = static_cast<uint8_t>(index % 9 == 4 ? 0x10 : 0x30);
            // The order must match the plan's items as listed above. Remainders are cast to int
            // before an offset is subtracted, because size_t would wrap below zero: index 0 gives
            // -300 for the first such value, not a huge number.
            r.values = {static_cast<double>(index % 500 == 99 ? 1 : 0), static_cast<double>(index % 7),
                        static_cast<double>(index % 65536), static_cast<double>(static_cast<int>(index % 600) - 300),
                        static_cast<double>(static_cast<int>(index % 480) - 240), 4.0 + (index % 64) * 0.03125,
                        Wander(index, 10, 320), Wander(index + 5, 10, 240), static_cast<double>(index % 200),
                        static_cast<double>(index % 150), static_cast<double>(600 + index % 50)};
            segment.records.push_back(std::move(r));
        }
        // Leaves a gap of 600 units between segments, 10 seconds at 60 Hz. With 600000 records the
        // segments start at 120, 250720 and 501320.
        start += static_cast<int32_t>(count) + 600;
        plan.segments.push_back(std::move(segment));
    }
    const MirvexFile file = BuildMirvexFile(plan);
    WriteBytes(path, file.bytes.data(), file.bytes.size());
    BenchFileLayout layout;
    layout.records = records;
    layout.bytes = file.bytes.size();
    layout.recordSize = file.layout.recordSize;
    for (size_t s = 0; s < plan.segments.size(); ++s) {
        layout.segmentRecords.push_back(plan.segments[s].records.size());
        // The offset of a segment's first record; the empty segment of a recording without records
        // has none and reports 0.
        layout.segmentOffsets.push_back(file.layout.records[s].empty() ? 0 : file.layout.records[s][0]);
    }
    return layout;
}

BenchFileLayout WriteZaltorRecording(const std::string& path, size_t records)
{
    ZaltorFile file;
    file.version = "V1.31";
    file.updateRate = 60;
    file.startAnnotation = 40;
    file.items = {{"HORZ_EYE_POS", "WORD"},   {"VERT_EYE_POS", "WORD"},   {"PUPIL_DIAMETER", "EVMWORD"},
                  {"EXTERNAL_DATA", "WORD"},  {"MARK_FLAGS", "BYTE"},     {"R_HORZ_EYE_POS", "WORD"},
                  {"R_VERT_EYE_POS", "WORD"}, {"R_PUPIL_DIAM", "EVMWORD"}};
    int32_t start = 600;
    size_t index = 0;
    for (size_t count : SplitIntoSegments(records, 500000)) {
        ZaltorSegment segment;
        segment.startField = start;
        segment.stopField = start + static_cast<int32_t>(count);
        segment.records.reserve(count);
        for (size_t i = 0; i < count; ++i, ++index) {
            // Signed, because the values below subtract up to 2000 from a remainder: for v = 100
            // the first is 3700 - 2000 = 1700, for v = 0 it is -2000.
            const int64_t v = static_cast<int64_t>(index);
            ZaltorRecord record;
            if (i == 0) record.Start();
            record.Set("HORZ_EYE_POS", (v * 37) % 4000 - 2000)
                .Set("VERT_EYE_POS", (v * 53) % 3000 - 1500)
                .Set("PUPIL_DIAMETER", (v * 11) % 1024)
                .Set("R_HORZ_EYE_POS", (v * 41) % 4000 - 2000)
                .Set("R_VERT_EYE_POS", (v * 59) % 3000 - 1500)
                .Set("R_PUPIL_DIAM", (v * 13) % 1024);
            // The remainders 2, 3 and 4 are chosen such that no record gets two of these three
            // extras, and none falls on the segment's first record. They count from the start of
            // the segment, while the values come from the running index.
            if (i % 30 == 2) record.Xdat(v % 256);
            if (i % 120 == 3) record.Mark(v % 8);
            if (i % 1000 == 4) record.Skip(2);
            // A segment of a single record is both started and ended by that record.
            if (i + 1 == count) record.End();
            segment.records.push_back(std::move(record));
        }
        start += static_cast<int32_t>(count) + 600;
        file.segments.push_back(std::move(segment));
    }
    const ZaltorBuild build = BuildZaltorFile(file);
    WriteBytes(path, build.bytes.data(), build.bytes.size());
    BenchFileLayout layout;
    layout.records = records;
    layout.bytes = build.bytes.size();
    return layout;
}
