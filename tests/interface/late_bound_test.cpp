// A recording opened and read through IDispatch, the way a script does it (every [out]
// argument a reference to a VARIANT), gives what the same calls give bound early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_call.h"
#include "kiv_client.h"
#include "temp_dir.h"
#include "vistrel_fixture_writer.h"

namespace {

// Turns a VARIANT into text, so values can be compared with EXPECT_EQ and a mismatch is readable
// in the test output.
std::string Described(const VARIANT& v)
{
    return DescribeVariant(v);
}

// Writes a small recording to a directory of its own and creates the object that is called through
// IDispatch.
class LateBound : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<VistrelSample> samples = VistrelWriter::Recording(5, 10);
        // Set before the samples are written out, so the file names a video that GetVideoFileInfo
        // can be asked about.
        samples[0].videoPath = "C:\\scene\\take1.avi";
        m_path = m_dir.Write("scene.csv", VistrelWriter(VistrelLayout{true, false}).Header().Samples(samples).Text());
        m_file = CreateKIVFile();
        ASSERT_NE(m_file, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp fails, so m_file may still be null. Releasing here comes
        // before m_dir is destroyed.
        if (m_file != nullptr) m_file->Release();
    }

    TempDir m_dir;
    std::string m_path;
    IKIVFile* m_file = nullptr;
};

// Reads the same file with two readers, one bound early and one called by dispid, and compares
// them after each step. Both must make the same moves in the same order, since each read depends
// on the position the earlier ones left.
TEST_F(LateBound, ReadingAFileMatchesEarlyBinding)
{
    KivClient early;
    const OpenResult expected = early.Open(m_path);
    ASSERT_EQ(expected.hr, S_OK);

    VARIANT outs[4];
    // Each VARIANT must hold a valid empty value before a call may write to it or VariantClear may
    // be used on it.
    for (VARIANT& v : outs) VariantInit(&v);
    const CallResult open = Call(m_file, 1, {Text(m_path), ByRef(VT_VARIANT, &outs[0]), ByRef(VT_VARIANT, &outs[1]),
                                             ByRef(VT_VARIANT, &outs[2]), ByRef(VT_VARIANT, &outs[3])});
    ASSERT_EQ(open.hr, S_OK);
    EXPECT_EQ(Described(outs[0]), Described(I4(expected.segmentCount)));
    // The type is checked first because parray is one member of a union and means something only
    // for an array.
    ASSERT_EQ(outs[1].vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(ItemNames(outs[1].parray), expected.items);
    EXPECT_EQ(Described(outs[2]), Described(I4(expected.itemCount)));
    EXPECT_EQ(Described(outs[3]), Described(I4(expected.overtimeCount)));
    for (VARIANT& v : outs) VariantClear(&v);

    // Every record, and the read past the last one.
    for (int i = 0; i < 6; ++i) {
        // Read on every pass, so both readers stay at the same record. With five samples, the pass
        // with i = 5 reads past the end, and there only the two status codes are compared.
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
        // values owns the array of the record. count holds a plain number, so it has nothing to
        // free.
        VariantClear(&values);
    }

    // The field number is the call's result.
    LONG field = -1;
    const HRESULT found = early->FindRecordByTime(1, 100, &field);
    ASSERT_EQ(found, S_OK);
    // The last parameter is marked retval, so it is left out of the arguments and comes back as
    // the result. Script engines set both flags when the result of a call is used.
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
    // Gathered in one vector per side, so a mismatch prints all five values together.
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
    record.vt = VT_RECORD;
    // The VARIANT only points at the local record, so the call fills data directly and the VARIANT
    // must not be cleared as if it owned it.
    record.pvRecord = &data;
    ASSERT_EQ(Call(m_file, 8, {record}).hr, S_OK);
    EXPECT_EQ(Utf8(data.eyedat_file_name), header.eyedat_file_name);
    EXPECT_EQ(Utf8(data.system_type), header.system_type);
    EXPECT_EQ(Utf8(data.creation_time), header.creation_time);
    EXPECT_EQ(data.version, header.version);
    EXPECT_EQ(data.update_rate, header.update_rate);
    EXPECT_EQ(data.number_of_segments, header.number_of_segments);
    // The strings in the record belong to the caller and are freed one by one. A string field
    // added to the header must be added to this list too; null entries do no harm.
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
    // A start value that lets the comparison below show a result that was never written.
    LONG startRecord = -1;
    ASSERT_EQ(early->GetVideoFileInfo(&isCsv, videoFile.out(), &startRecord), S_OK);
    EXPECT_EQ(Described(video[0]), Described(Bool(isCsv)));
    // The described text begins with the type, so this checks that a BSTR came back as well as
    // what it says.
    EXPECT_EQ(Described(video[1]), "BSTR " + videoFile.utf8());
    EXPECT_EQ(Described(video[2]), Described(I4(startRecord)));
    for (VARIANT& v : video) VariantClear(&v);

    // After CloseFile the data methods fail.
    EXPECT_EQ(Call(m_file, 2, {}).hr, S_OK);
    // CloseFile ends the reading but not the object, which lives until TearDown, so the method can
    // still be called and reports the failure itself.
    EXPECT_EQ(Call(m_file, 4, {I4(1), I4(1)}).hr, E_FAIL);
}

}  // namespace
