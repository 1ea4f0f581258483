/*
 * Drives one IKIVFile object through a fixed run of calls and turns the results into text,
 * formatting values so that equal results give equal lines. Run makes the calls in order. Open
 * comes first, because it stores the segment and overtime counts from which the later steps choose
 * the numbers they ask for; if the first open fails, the run ends there. The lines collect in one
 * string, which KivFileTranscript returns. Strings and arrays that a successful call hands out
 * belong to this code and are freed after they are described.
 */
#include "kivfile_transcript.h"

#include <charconv>
#include <cstdio>

#include "owned_bstr.h"
#include "utf_conversion.h"

namespace {

// Gives the code as eight hexadecimal digits, so E_FAIL becomes "0x80004005". The ten characters
// and the terminator fit the buffer of 16.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Without a format argument to_chars writes the shortest text that reads back as the same double,
// independent of the locale: 0.25 gives "0.25" and 120.0 gives "120". It writes no terminator, so
// the string is built from the two pointers.
std::string Number(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A separate overload keeps the shortest form for a float. The float 0.1f gives "0.1", while the
// same value widened to double would give "0.10000000149011612".
std::string Number(float value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Callers cast LONG and the smaller integer types to long long, because a plain LONG converts
// equally well to all three overloads and the call would be ambiguous.
std::string Number(long long value)
{
    return std::to_string(value);
}

// The UTF-16 of a text whose bytes each stand for one character (the sample paths).
std::u16string Widened(const std::string& ascii)
{
    std::u16string wide;
    // The step through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9, while
    // a direct cast would extend the sign to 0xFFE9.
    for (char c : ascii) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

// Cuts after the last separator of either kind, so "data/a.eyd" and "C:\data\a.eyd" both give
// "a.eyd". A text without a separator comes back whole, and one that ends in a separator gives an
// empty name.
std::string BaseName(const std::string& text)
{
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Keeps a null BSTR apart from an empty one: the first gives <null>, the second two quotes with
// nothing between them.
std::string Quoted(BSTR text)
{
    return text == nullptr ? "<null>" : "'" + KivUtf8(text) + "'";
}

// Holds the growing text and the counts of the last successful open. One instance serves one data
// file.
class Transcript {
public:
    // The pointer is stored without AddRef, so the caller must keep the object alive for as long
    // as the transcript is in use.
    explicit Transcript(IKIVFile* file) : m_file(file) {}

    void Line(const std::string& text) { m_text += text + "\n"; }
    const std::string& Text() const { return m_text; }

    // The last-error text, taken.
    std::string LastError()
    {
        OwnedBstr text;
        const HRESULT hr = m_file->GetLastError(text.out());
        return "GetLastError " + Hex(hr) + " " + Quoted(text.get());
    }

    // Describes a one-dimensional array and destroys it.
    std::string ArrayText(SAFEARRAY* array)
    {
        if (array == nullptr) return "<null array>";
        std::string text;
        VARTYPE vt = VT_EMPTY;
        // These start values describe an empty range, so if the bounds cannot be read the loop
        // below runs zero times.
        LONG lower = 0, upper = -1;
        SafeArrayGetVartype(array, &vt);
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        text = "dims=" + Number(static_cast<long long>(SafeArrayGetDim(array))) + " vt=" +
               Number(static_cast<long long>(vt)) + " bounds=" + Number(static_cast<long long>(lower)) + ".." +
               Number(static_cast<long long>(upper)) + ":";
        // Both bounds are inclusive, so 0..4 means five elements.
        for (LONG i = lower; i <= upper; ++i) {
            if (vt == VT_BSTR) {
                BSTR element = nullptr;
                const HRESULT hr = SafeArrayGetElement(array, &i, &element);
                text += " " + (SUCCEEDED(hr) ? Quoted(element) : Hex(hr));
                // SafeArrayGetElement hands out a copy of the string, which has to be freed here
                // apart from the array. After a failure the pointer is still null, which
                // SysFreeString accepts.
                SysFreeString(element);
            } else if (vt == VT_VARIANT) {
                VARIANT element;
                // SafeArrayGetElement copies the element into this variant. Initialising it first
                // keeps VariantClear valid when the copy fails and nothing was written.
                VariantInit(&element);
                const HRESULT hr = SafeArrayGetElement(array, &i, &element);
                text += " [" + (SUCCEEDED(hr) ? KivDescribeVariant(element) : Hex(hr)) + "]";
                VariantClear(&element);
            }
        }
        SafeArrayDestroy(array);
        return text;
    }

    // Opens the file; false when it does not open.
    bool Open(BSTR name, const std::string& label)
    {
        // A count that the call leaves unwritten shows as -1 in the transcript, distinct from a
        // real 0.
        LONG segments = -1, items = -1, overtimes = -1;
        SAFEARRAY* names = nullptr;
        const HRESULT hr = m_file->OpenFileForReading(name, &segments, &names, &items, &overtimes);
        if (FAILED(hr)) {
            Line(label + " " + Hex(hr) + " " + LastError());
            return false;
        }
        // The counts change only after a success, so a failed reopen leaves those of the earlier
        // open in place.
        m_segments = segments;
        m_overtimes = overtimes;
        Line(label + " " + Hex(hr) + " segments=" + Number(static_cast<long long>(segments)) +
             " items=" + Number(static_cast<long long>(items)) + " overtimes=" + Number(static_cast<long long>(overtimes)));
        Line("  names " + ArrayText(names));
        return true;
    }

    // One ReadDataRecord whose values are not shown; its result.
    HRESULT ReadOneRecord()
    {
        SAFEARRAY* values = nullptr;
        LONG items = -1;
        const HRESULT hr = m_file->ReadDataRecord(&values, &items);
        // The array belongs to the caller even though its values are not wanted, so it is
        // destroyed here.
        if (SUCCEEDED(hr)) SafeArrayDestroy(values);
        return hr;
    }

    // Reads up to count records from the current position, one line each, and stops at the first
    // failure after writing its code and error text. The caller must have positioned the file with
    // a search; the reads then go on from one record to the next.
    void Records(const std::string& label, int count)
    {
        for (int i = 0; i < count; ++i) {
            SAFEARRAY* values = nullptr;
            LONG items = -1;
            const HRESULT hr = m_file->ReadDataRecord(&values, &items);
            if (FAILED(hr)) {
                Line(label + " ReadDataRecord " + Hex(hr) + " " + LastError());
                return;
            }
            Line(label + " ReadDataRecord " + Hex(hr) + " items=" + Number(static_cast<long long>(items)) + " " +
                 ArrayText(values));
        }
    }

    void FileInfo()
    {
        // Zeroed so that a string the call does not set is null, which the formatting and the
        // freeing below both handle.
        KIVFile_HeaderData header = {};
        const HRESULT hr = m_file->GetFileInfo(&header);
        if (FAILED(hr)) {
            Line("GetFileInfo " + Hex(hr));
            return;
        }
        // The file name carries the folder, which differs between the platforms.
        std::string name = header.eyedat_file_name == nullptr ? "<null>" : "'" + BaseName(KivUtf8(header.eyedat_file_name)) + "'";
        Line("GetFileInfo " + Hex(hr) + " eyedat_file_name=" + name +
             " version=" + Number(static_cast<long long>(header.version)) +
             " system_type=" + Quoted(header.system_type) +
             " monocular_or_binocular=" + Quoted(header.monocular_or_binocular) +
             " eyd_or_ehd=" + Quoted(header.eyd_or_ehd) +
             " update_rate=" + Number(static_cast<long long>(header.update_rate)));
        Line("  distance_units=" + Quoted(header.distance_units) + " angle_units=" + Quoted(header.angle_units) +
             " user_description=" + Quoted(header.user_description) + " creation_time=" + Quoted(header.creation_time) +
             " number_of_segments=" + Number(static_cast<long long>(header.number_of_segments)) +
             " number_of_overtimes=" + Number(static_cast<long long>(header.number_of_overtimes)));
        // The strings in the header are owned by the caller. They are freed only after both lines
        // are built from them, and null entries do no harm.
        for (BSTR text : {header.eyedat_file_name, header.system_type, header.monocular_or_binocular, header.eyd_or_ehd,
                          header.distance_units, header.angle_units, header.user_description, header.creation_time}) {
            SysFreeString(text);
        }
    }

    // The order of the calls is part of the result, since searches, reads and error texts depend
    // on what went before. A new step in the middle can change the lines after it.
    void Run(const std::string& path)
    {
        Line("file '" + BaseName(path) + "'");
        // Kept for the whole run, because the same name is used again for the second open in the
        // new time format.
        const OwnedBstr name(Widened(path));
        if (!Open(name.get(), "OpenFileForReading")) return;
        FileInfo();

        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a flag that the call leaves
        // unwritten can be told from a real answer.
        VARIANT_BOOL isCsv = 7;
        OwnedBstr video;
        LONG startRecord = -1;
        HRESULT hr = m_file->GetVideoFileInfo(&isCsv, video.out(), &startRecord);
        Line("GetVideoFileInfo " + Hex(hr) + " isCsvFile=" + Number(static_cast<long long>(isCsv)) + " videoFile=" +
             (video.isNull() ? std::string("<null>") : "'" + BaseName(KivUtf8(video.get())) + "'") +
             " startRecord=" + Number(static_cast<long long>(startRecord)));

        // Asks for segment 0, then at most the first three segments, then one number past the
        // last. With 5 segments the numbers are 0, 1, 2, 3 and 6; with 2 they are 0, 1, 2 and 3.
        const LONG shownSegments = m_segments < 3 ? m_segments : 3;
        for (LONG segment = 0; segment <= shownSegments + 1; ++segment) {
            const LONG asked = segment <= shownSegments ? segment : m_segments + 1;
            LONG records = -1, annotation = -1, annotationRight = -1;
            double start = -1, stop = -1;
            hr = m_file->GetSegmentInfo(asked, &records, &start, &stop, &annotation, &annotationRight);
            const std::string label = "GetSegmentInfo(" + Number(static_cast<long long>(asked)) + ") " + Hex(hr);
            if (FAILED(hr)) {
                Line(label + " " + LastError());
                continue;
            }
            Line(label + " records=" + Number(static_cast<long long>(records)) + " start=" + Number(start) +
                 " stop=" + Number(stop) + " annotation=" + Number(static_cast<long long>(annotation)) +
                 " annotationRightEye=" + Number(static_cast<long long>(annotationRight)));
            // Segment 0 gets only its GetSegmentInfo line, even when that call succeeds; the
            // searches below are for the numbered segments.
            if (segment == 0) continue;

            LONG field = -1;
            // A time within the segment.
            const LONG msecs = 100;
            hr = m_file->FindRecordByTime(asked, msecs, &field);
            // Out values after a failure are no part of the contract, so only a success shows them.
            Line("  FindRecordByTime(" + Number(static_cast<long long>(asked)) + ", " + Number(static_cast<long long>(msecs)) +
                 ") " + Hex(hr) + (SUCCEEDED(hr) ? " video_field_number=" + Number(static_cast<long long>(field)) : ""));
            if (SUCCEEDED(hr)) {
                Records("  ", 3);
            } else {
                Line("  " + LastError());
                // The search gave no usable number, so FindRecord below is tried with field 1
                // instead.
                field = 1;
            }
            // Searches by number for the field that the time search reported, so the record read
            // next can be compared with the first of the three above.
            hr = m_file->FindRecord(asked, field);
            Line("  FindRecord(" + Number(static_cast<long long>(asked)) + ", " + Number(static_cast<long long>(field)) + ") " +
                 Hex(hr));
            if (SUCCEEDED(hr)) Records("  ", 1);
            else Line("  " + LastError());
            // The last record of the segment, and on across its end.
            hr = m_file->FindRecord(asked, records);
            Line("  FindRecord(" + Number(static_cast<long long>(asked)) + ", " + Number(static_cast<long long>(records)) +
                 ") " + Hex(hr));
            // Two reads from the last record: the first takes that record, and the second shows
            // what happens beyond the segment's end.
            if (SUCCEEDED(hr)) Records("  ", 2);
            else Line("  " + LastError());
        }

        // Covers entry 0 and at most the first three overtimes. With no overtimes only entry 0 is
        // asked for; with 8, entries 0 to 3.
        const LONG shownOvertimes = m_overtimes < 3 ? m_overtimes : 3;
        for (LONG entry = 0; entry <= shownOvertimes; ++entry) {
            LONG count = -1, segment = -1, videoFields = -1, fileFields = -1;
            hr = m_file->GetOvertimeInfo(entry, &count, &segment, &videoFields, &fileFields);
            const std::string label = "GetOvertimeInfo(" + Number(static_cast<long long>(entry)) + ") " + Hex(hr);
            if (FAILED(hr)) Line(label + " " + LastError());
            else Line(label + " overtimeCount=" + Number(static_cast<long long>(count)) + " segment=" +
                      Number(static_cast<long long>(segment)) + " videoFieldCount=" + Number(static_cast<long long>(videoFields)) +
                      " fileFieldCount=" + Number(static_cast<long long>(fileFields)));
        }

        // A segment number past the end for whatever count was opened: with 2 segments this asks
        // for segment 7. The error text is taken in the line that follows.
        hr = m_file->FindRecord(m_segments + 5, 1);
        Line("FindRecord(" + Number(static_cast<long long>(m_segments + 5)) + ", 1) " + Hex(hr) + " " + LastError());
        // A read behind a failed search, with the search's text not taken: what the read does
        // to the text shows (an EYEDAT read without a current record leaves it).
        hr = m_file->FindRecord(m_segments + 5, 1);
        Line("FindRecord(" + Number(static_cast<long long>(m_segments + 5)) + ", 1) " + Hex(hr) + ", then ReadDataRecord " +
             Hex(ReadOneRecord()) + " " + LastError());
        // A search just past segment 1's records, then a read, after a failure that set a text
        // (an EYEDAT search there leaves it).
        LONG firstRecords = -1, annotation = -1, annotationRight = -1;
        double start = -1, stop = -1;
        if (SUCCEEDED(m_file->GetSegmentInfo(1, &firstRecords, &start, &stop, &annotation, &annotationRight))) {
            const HRESULT planted = m_file->GetSegmentInfo(m_segments + 5, &firstRecords, &start, &stop, &annotation,
                                                           &annotationRight);
            // The call before this one was given the same variables and may have changed them, so
            // segment 1 is asked for again before firstRecords is used. With 40 records the search
            // below is for 41.
            m_file->GetSegmentInfo(1, &firstRecords, &start, &stop, &annotation, &annotationRight);
            hr = m_file->FindRecord(1, firstRecords + 1);
            Line("GetSegmentInfo(" + Number(static_cast<long long>(m_segments + 5)) + ") " + Hex(planted) +
                 ", FindRecord(1, " + Number(static_cast<long long>(firstRecords + 1)) + ") " + Hex(hr) +
                 ", then ReadDataRecord " + Hex(ReadOneRecord()) + " " + LastError());
        }

        hr = m_file->SetExactUpdateRate(120.0);
        Line("SetExactUpdateRate(120) " + Hex(hr));
        LONG field = -1;
        // A search by time made after the rate was set, so the field number shows the effect of
        // the rate, if there is one.
        hr = m_file->FindRecordByTime(1, 250, &field);
        Line("FindRecordByTime(1, 250) " + Hex(hr) +
             (SUCCEEDED(hr) ? " video_field_number=" + Number(static_cast<long long>(field)) : " " + LastError()));

        // The new time format: one time item fewer in the names and in every record.
        hr = m_file->SetTimeFormat(VARIANT_TRUE);
        Line("SetTimeFormat(VARIANT_TRUE) " + Hex(hr));
        // The format is set before this open so that the item names, as well as the records, are
        // given in it. A failure here skips only the sample record; the steps below still run.
        if (Open(name.get(), "OpenFileForReading (new time format)")) {
            hr = m_file->FindRecord(1, 1);
            Line("FindRecord(1, 1) " + Hex(hr));
            if (SUCCEEDED(hr)) Records("", 1);
            else Line(LastError());
        }
        // Puts the format back, because a caller may pass the same object in for the next file, as
        // transcript_main.cpp does.
        hr = m_file->SetTimeFormat(VARIANT_FALSE);
        Line("SetTimeFormat(VARIANT_FALSE) " + Hex(hr));

        hr = m_file->CloseFile();
        Line("CloseFile " + Hex(hr));
        // The second close and the search after it record how the object answers when no file is
        // open.
        hr = m_file->CloseFile();
        Line("CloseFile " + Hex(hr));
        hr = m_file->FindRecord(1, 1);
        Line("FindRecord(1, 1) after CloseFile " + Hex(hr));
    }

private:
    IKIVFile* m_file;
    LONG m_segments = 0;
    LONG m_overtimes = 0;
    std::string m_text;
};

}  // namespace

// The length is explicit, so the text needs no terminator and may contain null characters.
std::string KivUtf8(const OLECHAR* text, UINT length)
{
    if (text == nullptr) return "<null>";
    return kivutf::ToUtf8(kivutf::View(text, length));
}

// Takes the length from the BSTR's own prefix. SysStringLen gives 0 for a null BSTR, and the
// overload above then turns the null pointer into <null>.
std::string KivUtf8(BSTR text)
{
    return KivUtf8(text, SysStringLen(text));
}

// Puts the type name before the value, so an I2 of 5 and an I4 of 5 give different text. The
// variant is only read; clearing it stays with the caller. Types without a case give their number,
// as in "VT 9" for VT_DISPATCH.
std::string KivDescribeVariant(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1 " + Number(static_cast<long long>(value.cVal));
    case VT_UI1: return "UI1 " + Number(static_cast<long long>(value.bVal));
    case VT_I2: return "I2 " + Number(static_cast<long long>(value.iVal));
    case VT_UI2: return "UI2 " + Number(static_cast<long long>(value.uiVal));
    case VT_I4: return "I4 " + Number(static_cast<long long>(value.lVal));
    case VT_UI4: return "UI4 " + Number(static_cast<long long>(value.ulVal));
    case VT_INT: return "INT " + Number(static_cast<long long>(value.intVal));
    case VT_UINT: return "UINT " + Number(static_cast<long long>(value.uintVal));
    case VT_I8: return "I8 " + Number(static_cast<long long>(value.llVal));
    case VT_R4: return "R4 " + Number(value.fltVal);
    case VT_R8: return "R8 " + Number(value.dblVal);
    // Shown as the raw day count, not as a calendar date, so no locale or time zone enters the
    // text.
    case VT_DATE: return "DATE " + Number(value.date);
    // A boolean other than -1 or 0 is shown by its number, so a stored 1 gives "BOOL 1" and is not
    // taken for true.
    case VT_BOOL: return value.boolVal == VARIANT_TRUE ? "BOOL true" : value.boolVal == VARIANT_FALSE ? "BOOL false"
                                                                                                       : "BOOL " + Number(static_cast<long long>(value.boolVal));
    case VT_BSTR: return "BSTR " + Quoted(value.bstrVal);
    case VT_ERROR: return "ERROR " + Hex(value.scode);
    default: return "VT " + Number(static_cast<long long>(value.vt));
    }
}

// A new Transcript for each call starts with empty text and zero counts, so nothing from an
// earlier file carries over except the state of the object itself.
std::string KivFileTranscript(IKIVFile* file, const std::string& path)
{
    Transcript transcript(file);
    transcript.Run(path);
    return transcript.Text();
}
