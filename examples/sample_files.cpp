#include "sample_files.h"

#include <cmath>

#include "mirvex_fixture_writer.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_fixture_writer.h"

namespace {

// Gaze that drifts across the screen in small saccades, as in a reading task: steps of
// `step` every eight fields with a little jitter between them.
double ReadingGaze(int field, double start, double step)
{
    const int fixation = field / 8;
    const double jitter = ((field * 7) % 5 - 2) * 0.125;
    return start + fixation * step + jitter;
}

// Both eyes, eye-only data at 60 Hz: a reading passage in segment 1, where three video fields
// were lost before its eighth record, and a short calibration check in segment 2.
SampleFile MirvexBinocular()
{
    MirvexPlan plan;
    plan.fileVersion = "2";
    plan.creationTime = "11/04/2026 14:32:07";
    plan.systemType = "5000 binocular";
    plan.eyes = "Binocular";
    plan.eydOrEhd = "EYD";
    plan.updateRate = "60";
    plan.distanceUnits = "cm";
    plan.angleUnits = "degrees";
    plan.userDescription = "Reading passage 3, participant 12";
    plan.systemItems = {
        {"start_of_record", "VT_UI1", "", {}},       {"status", "VT_UI1", "", {}},
        {"overtime_count", "VT_UI2", "", {}},        {"mark_value", "Byte", "", {}},
        {"XDAT", "UInt16", "", {}},                  {"left_pupil_diam", "VT_R4", "", {}},
        {"right_pupil_diam", "VT_R4", "", {}},       {"left_horz_gaze_coord", "Single", "", {}},
        {"left_vert_gaze_coord", "Single", "", {}},  {"right_horz_gaze_coord", "Single", "", {}},
        {"right_vert_gaze_coord", "Single", "", {}},
    };
    plan.userItems = {
        {"head_distance", "VT_I2", "0,1", {}},
    };

    // Values of items 2 onward: overtime_count, mark_value, XDAT, left/right_pupil_diam,
    // left/right horizontal and vertical gaze, head_distance (in tenths, scaled by 0,1).
    auto record = [](int field, int skip, int mark, double lineY) {
        const double leftX = ReadingGaze(field, 2.5, 1.75);
        const double rightX = leftX + 0.375;
        const double pupil = 4.25 + (field % 6) * 0.0625;
        const uint8_t status = field % 11 == 10 ? 0x22 : 0x3F;  // a blink on every eleventh field
        const bool blink = status == 0x22;
        return MirvexRecord{status,
                            {static_cast<double>(skip), static_cast<double>(mark), 1000.0 + field,
                             blink ? 0.0 : pupil, blink ? 0.0 : pupil + 0.125, leftX, lineY, rightX, lineY + 0.25,
                             612.0 + (field % 3)},
                            0xFA};
    };

    MirvexSegment reading;
    reading.startTime = 300;
    reading.startVideoAnnotationCount = 1840;
    reading.startVideoAnnotationCountRightEye = 1841;
    for (int i = 0; i < 12; ++i) {
        // Fields 8 to 10 were lost: the eighth record carries field 11 and a skip count of 3.
        const int field = i < 7 ? i + 1 : i + 4;
        reading.records.push_back(record(field, i == 7 ? 3 : 0, i == 0 ? 1 : 0, 12.5));
    }
    reading.stopTime = reading.startTime + 15;

    MirvexSegment calibration;
    calibration.startTime = 1200;
    calibration.startVideoAnnotationCount = 2755;
    calibration.startVideoAnnotationCountRightEye = 2756;
    for (int i = 0; i < 10; ++i) calibration.records.push_back(record(i + 1, 0, i == 0 ? 2 : 0, 20.0 - i * 0.5));
    calibration.stopTime = calibration.startTime + 10;

    plan.segments = {reading, calibration};
    plan.overtimes = {{0, 3, 1, 11, 8}};
    return {"mirvex_binocular.eyd", "Mirvex, both eyes, two segments, three video fields lost in segment 1",
            BuildMirvexFile(plan).bytes};
}

// The scene camera at 30 frames a second with the scene video named on the first line and
// the mouse columns, frames counted from 3600.
SampleFile VistrelScene()
{
    std::vector<VistrelSample> samples;
    for (int i = 0; i < 24; ++i) {
        VistrelSample s;
        s.timeStamp = VistrelWriter::TimeStamp(12000 + static_cast<int64_t>(i) * 10 / 3);
        s.frame = 3600 + i;
        s.crHorz = 312.5 + (i % 4) * 0.25;
        s.crVert = 241.75 - (i % 3) * 0.25;
        s.pupilHorz = 318 + ReadingGaze(i, 0, 2.5);
        s.pupilVert = 236.5 + (i % 5) * 0.5;
        s.pupilRadius = 18.25 + (i % 7) * 0.125;
        s.gazeHorz = ReadingGaze(i, 160, 24);
        s.gazeVert = 120.5 + (i % 4) * 0.75;
        s.mouseX = 400 + i * 3;
        s.mouseY = 300 - i * 2;
        if (i == 0) s.videoPath = "C:\\Recordings\\P12\\scene_0003.avi";
        // The tracker lost the pupil for two frames.
        if (i == 9 || i == 10) s.pupilRadius = s.pupilHorz = s.pupilVert = -2000;
        samples.push_back(s);
    }
    const std::string text = VistrelWriter({true, true}).CrLf().Header().Samples(samples).Text();
    return {"vistrel_scene.csv", "Vistrel scene camera with the video path and the mouse columns",
            std::vector<uint8_t>(text.begin(), text.end())};
}

std::vector<ZaltorItemEntry> ZaltorItems(const std::vector<std::pair<const char*, const char*>>& items)
{
    std::vector<ZaltorItemEntry> entries;
    for (const auto& [name, type] : items) entries.push_back({name, type});
    return entries;
}

// A segment's records between its start and stop field; the first record starts it, the
// last one ends it.
ZaltorSegment ZaltorSegmentOf(int32_t startField, std::vector<ZaltorRecord> records)
{
    records.front().Start();
    records.back().End();
    const auto count = static_cast<int32_t>(records.size());
    return ZaltorSegment{startField, startField + count, std::move(records)};
}

// One eye, eye-only data at 60 Hz, gaze in tenths of a unit: a fixation task in two segments.
SampleFile ZaltorMonocular()
{
    ZaltorFile file;
    file.version = "V1.31";
    file.month = "NOV";
    file.day = 4;
    file.year = 2026;
    file.hour = 10;
    file.minute = 47;
    file.second = 12;
    file.fraction = 5;
    file.system = "ETS";
    file.updateRate = 60;
    file.startAnnotation = 4210;
    file.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"},
                              {"VERT_EYE_POS", "WORD"},
                              {"PUPIL_DIAMETER", "WORD"},
                              {"EXTERNAL_DATA", "WORD"},
                              {"MARK_FLAGS", "BYTE"}});
    auto record = [](int field, int horizontalTenths, int verticalTenths) {
        // The pupil is lost on every thirteenth field, as in a blink.
        const int pupil = field % 13 == 12 ? 0 : 412 + field % 5;
        return Rec()
            .Set("HORZ_EYE_POS", horizontalTenths + (field * 3) % 7 - 3)
            .Set("VERT_EYE_POS", verticalTenths - (field * 5) % 9 + 4)
            .Set("PUPIL_DIAMETER", pupil)
            .Xdat(field < 4 ? 17 : 0);
    };
    std::vector<ZaltorRecord> fixation, saccades;
    for (int i = 0; i < 16; ++i) fixation.push_back(record(i, 1280, 960));
    fixation[0].Mark(1);
    for (int i = 0; i < 12; ++i) saccades.push_back(record(i, 400 + (i / 4) * 800, 960));
    saccades[0].Mark(2);
    saccades[6].Skip(2);  // two video fields lost before this record
    file.segments = {ZaltorSegmentOf(600, std::move(fixation)), ZaltorSegmentOf(1500, std::move(saccades))};
    return {"zaltor_monocular.eyd", "Zaltor, one eye, eye-only data, two segments",
            BuildZaltorFile(file).bytes};
}

// Both eyes with eye-head data and the magnetic head tracker, at 60 Hz.
SampleFile ZaltorBinocularEyeHead()
{
    ZaltorFile file;
    file.version = "V1.31BC";
    file.month = "NOV";
    file.day = 4;
    file.year = 2026;
    file.hour = 11;
    file.minute = 3;
    file.second = 58;
    file.fraction = 40;
    file.system = "EHS";
    file.updateRate = 60;
    file.startAnnotation = 5120;
    file.items = ZaltorItems({{"HORZ_EYE_POS", "WORD"},    {"VERT_EYE_POS", "WORD"},   {"PUPIL_DIAMETER", "WORD"},
                              {"EXTERNAL_DATA", "WORD"},   {"R_HORZ_EYE_POS", "WORD"}, {"R_VERT_EYE_POS", "WORD"},
                              {"R_PUPIL_DIAM", "WORD"},    {"R_EXT_DATA", "WORD"},     {"MARK_FLAGS", "BYTE"},
                              {"SCENE_NUM", "BYTE"},       {"POG_MAGN", "WORD"},       {"RT_SCENE_NUM", "BYTE"},
                              {"RT_POG_MAGN", "WORD"},     {"MHT_X_POSITION", "WORD"}, {"MHT_Y_POSITION", "WORD"},
                              {"MHT_Z_POSITION", "WORD"},  {"MHT_AZIMUTH", "WORD"},    {"MHT_ELEVATION", "WORD"},
                              {"MHT_ROLL", "WORD"}});
    std::vector<ZaltorRecord> records;
    for (int i = 0; i < 20; ++i) {
        const int horizontal = 150 + (i / 5) * 45 + (i % 3);
        ZaltorRecord r = Rec()
                             .Set("HORZ_EYE_POS", horizontal)
                             .Set("VERT_EYE_POS", 220 - i % 4)
                             .Set("PUPIL_DIAMETER", 388 + i % 6)
                             .Set("R_HORZ_EYE_POS", horizontal + 6)
                             .Set("R_VERT_EYE_POS", 221 - i % 4)
                             .Set("R_PUPIL_DIAM", i == 14 ? 0 : 391 + i % 6)
                             .Set("SCENE_NUM", i < 10 ? 1 : 2)
                             .Set("POG_MAGN", 655 - i)
                             .Set("RT_SCENE_NUM", i < 10 ? 1 : 2)
                             .Set("RT_POG_MAGN", 657 - i)
                             .Set("MHT_X_POSITION", 120 + i)
                             .Set("MHT_Y_POSITION", -35 + i / 4)
                             .Set("MHT_Z_POSITION", 610 - i / 2)
                             .Set("MHT_AZIMUTH", -12 + i / 3)
                             .Set("MHT_ELEVATION", 4)
                             .Set("MHT_ROLL", -1)
                             .Xdat(i < 2 ? 5 : 0, i < 2 ? 6 : 0);
        if (i == 0) r.Mark(3);
        records.push_back(r);
    }
    file.segments = {ZaltorSegmentOf(2400, std::move(records))};
    return {"zaltor_binocular.ehd", "Zaltor, both eyes, eye-head data with the head tracker, one segment",
            BuildZaltorFile(file).bytes};
}

}  // namespace

std::vector<SampleFile> BuildSampleFiles()
{
    std::vector<SampleFile> files;
    files.push_back(MirvexBinocular());
    files.push_back(VistrelScene());
    files.push_back(ZaltorMonocular());
    files.push_back(ZaltorBinocularEyeHead());
    return files;
}
