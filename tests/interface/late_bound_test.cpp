// A recording opened and read through IDispatch, the way a script does it (every [out]
// argument a reference to a VARIANT), gives what the same calls give bound early.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "dispatch_call.h"
#include "kiv_client.h"
#include "mirvex_fixture_writer.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"
#include "zaltor_fixture_writer.h"

namespace {

// The description carries the type along with the value, as in "BSTR " before a text, so comparing
// two of them also catches a right value in a wrong type.
std::string Described(const VARIANT& v)
{
    return DescribeVariant(v);
}

class LateBound : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Five samples: the reading loop below relies on this count, since its sixth read must
        // fail.
        std::vector<VistrelSample> samples = VistrelWriter::Recording(5, 10);
        samples[0].videoPath = "C:\\scene\\take1.avi";
        m_path = m_dir.Write("scene.csv", VistrelWriter(VistrelLayout{true, false}).Header().Samples(samples).Text());
        m_file = CreateKIVFile();
        ASSERT_NE(m_file, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion, so the object is released then too; the
        // check covers a SetUp that got no object.
        if (m_file != nullptr) m_file->Release();
    }

    TempDir m_dir;
    std::string m_path;
    IKIVFile* m_file = nullptr;
};

TEST_F(LateBound, ReadingAFileMatchesEarlyBinding)
{
    // The early-bound client is a second object on the same file with its own position, so the two
    // can be read side by side and compared step by step.
    KivClient early;
    const OpenResult expected = early.Open(m_path);
    ASSERT_EQ(expected.hr, S_OK);

    VARIANT outs[4];
    // A callee may look at or clear what a referenced VARIANT holds, so each starts as a valid
    // empty one.
    for (VARIANT& v : outs) VariantInit(&v);
    const CallResult open = Call(m_file, 1, {Text(m_path), ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1]),
                                             ByRef(VT_VARIANT, &outs[2]), ByRef(VT_VARIANT, &outs[3])});
    ASSERT_EQ(open.hr, S_OK);
    EXPECT_EQ(Described(outs[0]), Described(I4(expected.segmentCount)));
    // An ASSERT, because the next line reads parray, which means something only if the VARIANT
    // holds an array.
    ASSERT_EQ(outs[1].vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(ItemNames(outs[1].parray), expected.items);
    EXPECT_EQ(Described(outs[2]), Described(I4(expected.itemCount)));
    EXPECT_EQ(Described(outs[3]), Described(I4(expected.overtimeCount)));
    for (VARIANT& v : outs) VariantClear(&v);

    // Every record, and the read past the last one.
    for (int i = 0; i < 6; ++i) {
        const ReadResult record = early.Read();
        VARIANT values, count;
        VariantInit(&values);
        VariantInit(&count);
        const CallResult read = Call(m_file, 5, {ByRef(VT_VARIANT, &values), ByRef(VT_VARIANT, &count)});
        EXPECT_EQ(read.hr, record.hr) << "record " << i;
        if (read.hr == S_OK) {
            ASSERT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
            EXPECT_EQ(DescribeRecord(values.parray), record.values) << "record " << i;
            EXPECT_EQ(Described(count), Described(I4(record.itemCount)));
        }
        // count holds no more than a number, so just the array needs freeing.
        VariantClear(&values);
    }

    // The field number is the call's result.
    LONG field = -1;
    const HRESULT found = early->FindRecordByTime(1, 100, &field);
    ASSERT_EQ(found, S_OK);
    // The method's third argument, the out field, is left out and comes back as the return value.
    // Both flags are set, as script engines do when they use the result of a call.
    const CallResult find = Call(m_file, 3, {I4(1), I4(100)}, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(find.hr, found);
    EXPECT_EQ(find.result, Described(I4(field)));

    const SegmentInfo segment = early.Segment(1);
    VARIANT info[5];
    for (VARIANT& v : info) VariantInit(&v);
    ASSERT_EQ(Call(m_file, 6, {I4(1), ByRef(VT_VARIANT, &info[0]), ByRef(VT_VARIANT, &info[1]),
                               ByRef(VT_VARIANT, &info[2]), ByRef(VT_VARIANT, &info[3]), ByRef(VT_VARIANT, &info[4])})
                  .hr,
              segment.hr);
    // The descriptions fix the types too: the two times must arrive as R8 and the counts as I4.
    const std::vector<std::string> lateSegment = {Described(info[0]), Described(info[1]), Described(info[2]),
                                                  Described(info[3]), Described(info[4])};
    const std::vector<std::string> earlySegment = {
        Described(I4(segment.numberDataRecords)), Described(R8(segment.startTime)), Described(R8(segment.stopTime)),
        Described(I4(segment.startVideoAnnotationCount)), Described(I4(segment.startVideoAnnotationCountRightEye))};
    EXPECT_EQ(lateSegment, earlySegment);

    const HeaderInfo header = early.Header();
    ASSERT_EQ(header.hr, S_OK);
    KIVFile_HeaderData data{};
    VARIANT record;
    VariantInit(&record);
    // The struct stays the caller's: the VARIANT just points at data on the stack, and the call
    // fills it in place. For that reason record is not passed to VariantClear, which would treat
    // the memory as its own.
    record.vt = VT_RECORD;
    record.pvRecord = &data;
    ASSERT_EQ(Call(m_file, 8, {record}).hr, S_OK);
    EXPECT_EQ(Utf8(data.eyedat_file_name), header.eyedat_file_name);
    EXPECT_EQ(Utf8(data.system_type), header.system_type);
    EXPECT_EQ(Utf8(data.creation_time), header.creation_time);
    EXPECT_EQ(data.version, header.version);
    EXPECT_EQ(data.update_rate, header.update_rate);
    EXPECT_EQ(data.number_of_segments, header.number_of_segments);
    // The filled struct's texts belong to the caller, and nothing else here frees them.
    for (BSTR text : {data.eyedat_file_name, data.system_type, data.monocular_or_binocular, data.eyd_or_ehd,
                      data.distance_units, data.angle_units, data.user_description, data.creation_time}) {
        SysFreeString(text);
    }

    VARIANT video[3];
    for (VARIANT& v : video) VariantInit(&v);
    ASSERT_EQ(
        Call(m_file, 12, {ByRef(VT_VARIANT, &video[0]), ByRef(VT_VARIANT, &video[1]), ByRef(VT_VARIANT, &video[2])}).hr,
        S_OK);
    VARIANT_BOOL isCsv = 0;
    Bstr videoFile;
    LONG startRecord = -1;
    ASSERT_EQ(early->GetVideoFileInfo(&isCsv, videoFile.out(), &startRecord), S_OK);
    // The flag must arrive as a Boolean, not as a number, which the described type shows.
    EXPECT_EQ(Described(video[0]), Described(Bool(isCsv)));
    EXPECT_EQ(Described(video[1]), "BSTR " + videoFile.utf8());
    EXPECT_EQ(Described(video[2]), Described(I4(startRecord)));
    for (VARIANT& v : video) VariantClear(&v);

    // After CloseFile the data methods fail.
    EXPECT_EQ(Call(m_file, 2, {}).hr, S_OK);
    // Record 1 of segment 1 exists in this recording, so the failure can come only from the closed
    // file.
    EXPECT_EQ(Call(m_file, 4, {I4(1), I4(1)}).hr, E_FAIL);
}

// Failing searches and reads bound late leave the last-error text as each format's calls do:
// an EYEDAT search past a segment's records and a read without a current record leave it (so
// the reason of a failed search before the read is still there), a Vistrel read that finds no
// line leaves it and writes neither out value, and a Mirvex read past the end of a file cut
// since the open reads a zero byte, an illegal record.
TEST(LateBoundFailures, LeaveTheTextAsTheirFormatsCallsDo)
{
    TempDir dir;
    ZaltorFile zaltor;
    zaltor.version = "V1.2";
    zaltor.items = {{"HORZ_EYE_POS", "WORD"}};
    // Two segments, so the searches for segment 3 and the query for segment 5 below ask for
    // missing ones.
    zaltor.segments = {{0, 2, {Rec().Start(), Rec(), Rec().End()}}, {10, 12, {Rec().Start(), Rec().End()}}};
    const std::string eyedat = dir.Write("run.eyd", BuildZaltorFile(zaltor).bytes);
    const std::string scene = dir.Write("scene.csv", VistrelWriter().Header().Samples(VistrelWriter::Recording(4, 10)).Text());
    const MirvexFile mirvex = BuildMirvexFile(MonocularRecording());
    const std::string run = dir.Write("run.dat", mirvex.bytes);
    // The entry for the second record of the first segment, the one the Mirvex case searches for.
    // Cutting there leaves the search able to succeed while the read after it finds no bytes.
    const size_t mirvexCut = mirvex.layout.records.at(0).at(1);

    enum Kind { Find, Read, Segment };
    struct Step {
        Kind kind;
        LONG a = 0, b = 0;  // segment and record of Find, segment of Segment
        HRESULT hr = S_OK;
    };
    struct Case {
        const char* what;
        std::string path;
        size_t cutTo;  // the length the file is cut to after the open; 0: not cut
        std::vector<Step> steps;
        const char* text;  // the last-error text after the steps ("<null>": none set one)
    };
    const LONG past = 1000;  // a record past every segment's records
    // Steps run in order on one open file, and the text is checked once, at the end. In the third
    // case the segment query sets "Cannot find segment", and it must outlast both the search past
    // the records and the read. In the Vistrel cases record 4 is the last, so the first read
    // succeeds and the next finds no line.
    const Case cases[] = {
        {"EYEDAT search past the records, then a read", eyedat, 0, {{Find, 1, past, E_FAIL}, {Read, 0, 0, E_FAIL}},
         "<null>"},
        {"EYEDAT search of a missing segment, then reads", eyedat, 0,
         {{Find, 3, 1, E_FAIL}, {Read, 0, 0, E_FAIL}, {Read, 0, 0, E_FAIL}}, "Cannot find segment"},
        {"EYEDAT failure, search past the records, read", eyedat, 0,
         {{Segment, 5, 0, E_FAIL}, {Find, 2, past, E_FAIL}, {Read, 0, 0, E_FAIL}}, "Cannot find segment"},
        {"Vistrel read past the end", scene, 0, {{Find, 1, 4, S_OK}, {Read, 0, 0, S_OK}, {Read, 0, 0, E_FAIL}},
         "<null>"},
        {"Vistrel failure, then reads past the end", scene, 0,
         {{Find, 1, 4, S_OK}, {Read, 0, 0, S_OK}, {Segment, 2, 0, E_FAIL}, {Read, 0, 0, E_FAIL}, {Read, 0, 0, E_FAIL}},
         "Illegal segment number"},
        {"Mirvex read past a cut", run, mirvexCut, {{Find, 1, 2, S_OK}, {Read, 0, 0, E_FAIL}},
         "Error reading the record: illegal file format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IKIVFile* file = CreateKIVFile();
        VARIANT outs[4];
        for (VARIANT& v : outs) VariantInit(&v);
        ASSERT_EQ(Call(file, 1, {Text(c.path), ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1]),
                                 ByRef(VT_VARIANT, &outs[2]), ByRef(VT_VARIANT, &outs[3])})
                      .hr,
                  S_OK);
        for (VARIANT& v : outs) VariantClear(&v);
        if (c.cutTo > 0) {
            // The cut comes after the open, so the reader has already accepted the whole file and
            // meets the missing bytes when it reads.
            ASSERT_EQ(truncate(c.path.c_str(), static_cast<off_t>(c.cutTo)), 0);
        }
        Bstr taken;
        // Takes away any text left by the open or by the case before, so that "<null>" at the end
        // means that no step set one.
        file->GetLastError(taken.out());
        for (const Step& step : c.steps) {
            if (step.kind == Find) {
                EXPECT_EQ(Call(file, 4, {I4(step.a), I4(step.b)}).hr, step.hr) << step.a << "/" << step.b;
            } else if (step.kind == Segment) {
                VARIANT info[5];
                for (VARIANT& v : info) VariantInit(&v);
                // The five out values are needed for a valid call, but just the result code and
                // the text left behind matter here.
                EXPECT_EQ(Call(file, 6, {I4(step.a), ByRef(VT_VARIANT, &info[0]), ByRef(VT_VARIANT, &info[1]),
                                         ByRef(VT_VARIANT, &info[2]), ByRef(VT_VARIANT, &info[3]),
                                         ByRef(VT_VARIANT, &info[4])})
                              .hr,
                          step.hr);
                for (VARIANT& v : info) VariantClear(&v);
            } else {
                // A failed read writes neither out value.
                VARIANT values = I4(-5), count = I4(-6);
                EXPECT_EQ(Call(file, 5, {ByRef(VT_VARIANT, &values), ByRef(VT_VARIANT, &count)}).hr, step.hr);
                if (FAILED(step.hr)) {
                    // An out value that was reset to empty would fail here as well, since its type
                    // would no longer be I4.
                    EXPECT_EQ(Described(values), Described(I4(-5)));
                    EXPECT_EQ(Described(count), Described(I4(-6)));
                }
                // After a successful read values holds the record's array, which must be freed;
                // after a failed one it is still a plain number, and clearing it does no harm.
                VariantClear(&values);
            }
        }
        Bstr text;
        file->GetLastError(text.out());
        // Null and an empty text are told apart here: a case that expects "<null>" fails if a step
        // left an empty string.
        EXPECT_EQ(text.get() == nullptr ? std::string("<null>") : text.utf8(), c.text);
        file->Release();
    }
}

}  // namespace
