// EYEDAT recordings shared by the reliability tests: a few segments of every kind of record.
#pragma once
#include "zaltor_fixture_writer.h"

// Builds two segments of 14 records. The right-eye items are declared and set under the same flag,
// so no record names an item missing from the table.
inline ZaltorFile ZaltorRecording(bool binocular)
{
    ZaltorFile file;
    file.version = "V1.31";
    file.updateRate = 60;
    file.startAnnotation = 40;
    file.items = {{"HORZ_EYE_POS", "WORD"}, {"VERT_EYE_POS", "WORD"}, {"PUPIL_DIAMETER", "EVMWORD"},
                  {"EXTERNAL_DATA", "WORD"}, {"MARK_FLAGS", "BYTE"}};
    if (binocular) {
        file.items.push_back({"R_HORZ_EYE_POS", "WORD"});
        file.items.push_back({"R_VERT_EYE_POS", "WORD"});
        file.items.push_back({"R_PUPIL_DIAM", "WORD"});
    }
    const int32_t starts[2] = {600, 2400};
    for (int s = 0; s < 2; ++s) {
        ZaltorSegment segment;
        segment.startField = starts[s];
        segment.stopField = starts[s] + 30;
        for (int i = 0; i < 14; ++i) {
            // v differs in each record of the file. For s = 1, i = 4 it is 104, giving -312, 520
            // and 3848 % 1024 = 776.
            const int64_t v = s * 100 + i;
            ZaltorRecord record;
            if (i == 0) record.Start();
            record.Set("HORZ_EYE_POS", -v * 3).Set("VERT_EYE_POS", v * 5).Set("PUPIL_DIAMETER", (v * 37) % 1024);
            if (binocular) record.Set("R_HORZ_EYE_POS", v).Set("R_VERT_EYE_POS", -v).Set("R_PUPIL_DIAM", 300 + v);
            // Data marks fall on records 2, 7 and 12, flag marks on 3 and 9, the skip on 4, so no
            // record carries two of them.
            if (i % 5 == 2) record.Xdat(v + 7);
            if (i % 6 == 3) record.Mark(i);
            if (i == 4) record.Skip(2);
            if (i == 13) record.End();
            segment.records.push_back(record);
        }
        file.segments.push_back(segment);
    }
    return file;
}
