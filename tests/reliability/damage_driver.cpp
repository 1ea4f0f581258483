#include "damage_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kiv_client.h"
#include "kiv_platform_ext.h"
#include "record_window.h"
#include "recording.h"
#include "temp_dir.h"
#include "utf_conversion.h"

namespace {

struct BoxCounter {
    int boxes = 0;
};

// Answers OK at once, so a message box raised by the code under test is counted and does not wait
// for a user.
int CountBox(void* context, LPCWSTR, LPCWSTR, UINT)
{
    ++static_cast<BoxCounter*>(context)->boxes;
    return IDOK;
}

// Checks one call's result: a failure must leave a reason behind.
class CallChecker {
public:
    CallChecker(KivClient& client, BoxCounter& boxes, DriveResult& result)
        : m_client(client), m_boxes(boxes), m_result(result)
    {
    }
    // Call before the call: empties the text so that a reason left by the call shows.
    void Before()
    {
        m_client.TakeLastError();
        m_boxesBefore = m_boxes.boxes;
    }
    // Every failure gives its reason, but for the ones that fail without a text by their
    // format's rule (reasonRequired false): the EYEDAT open, which may show a message box or
    // report nothing, an EYEDAT search past a segment's records and a read with no current
    // record, a Vistrel read that finds no line.
    void After(HRESULT hr, const char* call, bool reasonRequired = true)
    {
        // Out of memory is accepted here and needs no text, because the next line asks a reason of
        // E_FAIL alone. Any other code, S_FALSE included, counts as unexpected.
        if (hr != S_OK && hr != E_FAIL && hr != E_OUTOFMEMORY) m_result.unexpectedResult = true;
        if (hr != E_FAIL || !reasonRequired) return;
        const std::string text = m_client.TakeLastError();
        if ((text == "<null>" || text.empty()) && m_boxes.boxes == m_boxesBefore) {
            // The name is written while the flag is still false, so later silent failures do not
            // replace the first one.
            if (!m_result.silentFailure) m_result.firstSilentCall = call;
            m_result.silentFailure = true;
        }
    }

private:
    KivClient& m_client;
    BoxCounter& m_boxes;
    DriveResult& m_result;
    int m_boxesBefore = 0;
};

enum class Format { Vistrel, Mirvex, Zaltor };

// As the file object tells the formats apart: by the name's ending, then by the first bytes.
Format FormatOf(const std::string& path)
{
    const size_t dot = path.size() >= 4 ? path.size() - 4 : 0;
    std::string ending = path.substr(dot);
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ending == ".csv") return Format::Vistrel;
    char head[10] = {};
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        const size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        if (got == sizeof head && std::memcmp(head, "EYEDAT V1.", sizeof head) == 0) return Format::Zaltor;
    }
    return Format::Mirvex;
}

// Every record of the file through the client layer, as kivfile export reads it; the message
// of a failure for which the client layer knew no reason.
std::string ClientFailureWithoutReason(const std::string& path)
{
    KivClient client;
    try {
        kivclient::Recording recording(client.get(), kivutf::ToUtf16(path), kivclient::OpenOptions());
        kivclient::RecordWalk walk(recording, kivclient::Window{});
        while (walk.Next()) {
        }
    } catch (const kivclient::Failure& failure) {
        if (failure.Kind() == kivclient::FailureKind::Damaged &&
            failure.Context().reason == kivclient::StepReason(failure.Context())) {
            return failure.what();
        }
    }
    return std::string();
}

}  // namespace

DriveResult DriveToEnd(const std::string& path, bool silentOpenFailures)
{
    DriveResult result;
    BoxCounter boxes;
    KivPlatformSetMessageBoxHandler(&CountBox, &boxes);
    const Format format = FormatOf(path);
    {
        KivClient client;
        CallChecker check(client, boxes, result);
        check.Before();
        const OpenResult open = client.Open(path);
        result.openHr = open.hr;
        check.After(open.hr, "OpenFileForReading", !silentOpenFailures);
        if (open.hr == S_OK) {
            HeaderInfo header = client.Header();
            if (header.hr != S_OK) check.After(header.hr, "GetFileInfo");
            int64_t total = 0;
            // Records of segment 1; -1 when its entry cannot be read.
            LONG firstRecords = -1;
            for (LONG s = 1; s <= open.segmentCount && s <= 64; ++s) {
                check.Before();
                const SegmentInfo info = client.Segment(s);
                check.After(info.hr, "GetSegmentInfo");
                if (info.hr == S_OK && s == 1) firstRecords = info.numberDataRecords;
                if (info.hr == S_OK && info.numberDataRecords > 0) total += std::min<LONG>(info.numberDataRecords, 200000);
            }
            // An EYEDAT search past the records of a segment that the file has fails without a
            // text; segment 1 may be in the file when the header counts none.
            if (firstRecords < 0) {
                const SegmentInfo first = client.Segment(1);
                if (first.hr == S_OK) firstRecords = first.numberDataRecords;
            }
            const auto pastRecords = [&](LONG record) {
                return format == Format::Zaltor && firstRecords >= 0 && record > firstRecords;
            };
            for (LONG o = 1; o <= open.overtimeCount && o <= 64; ++o) {
                LONG a, b, c, d;
                check.Before();
                check.After(client->GetOvertimeInfo(o, &a, &b, &c, &d), "GetOvertimeInfo");
            }
            check.Before();
            const HRESULT found = client->FindRecord(1, 1);
            check.After(found, "FindRecord", !pastRecords(1));
            // Without a current record an EYEDAT read fails without a text; a Vistrel read that
            // finds no line (the end of the file, a line too long) leaves the text too.
            const bool readReasonRequired = format == Format::Mirvex || (format == Format::Zaltor && SUCCEEDED(found));
            const int64_t bound = total + kExtraReadsPastTheEnd;
            for (int64_t i = 0; i < bound; ++i) {
                check.Before();
                const ReadResult read = client.Read();
                if (read.hr != S_OK) {
                    check.After(read.hr, "ReadDataRecord", readReasonRequired);
                    break;
                }
                if (read.itemCount != static_cast<LONG>(read.values.size())) result.unexpectedResult = true;
                ++result.recordsRead;
            }
            LONG field = 0;
            check.Before();
            const HRESULT foundByTime = client->FindRecordByTime(1, 1000, &field);
            check.After(foundByTime, "FindRecordByTime", !pastRecords(field));
        }
    }
    if (result.openHr == S_OK) result.clientWithoutReason = ClientFailureWithoutReason(path);
    KivPlatformSetMessageBoxHandler(nullptr, nullptr);
    return result;
}

SweepSummary SweepDamage(const std::string& name, const std::vector<uint8_t>& bytes, const ByteRanges& mutate,
                         size_t maxPrefixes, bool silentOpenFailures)
{
    SweepSummary summary;
    TempDir dir;
    auto drive = [&](const std::vector<uint8_t>& variant, const std::string& what) {
        const DriveResult r = DriveToEnd(dir.Write(name, variant), silentOpenFailures);
        ++summary.files;
        if (r.openHr == S_OK) ++summary.openedOk;
        if (r.silentFailure) summary.problems.push_back(what + ": " + r.firstSilentCall + " failed without a reason");
        if (r.unexpectedResult) summary.problems.push_back(what + ": unexpected result");
        if (!r.clientWithoutReason.empty()) {
            summary.problems.push_back(what + ": the client layer knew no reason: " + r.clientWithoutReason);
        }
    };
    const size_t step = bytes.size() <= maxPrefixes ? 1 : (bytes.size() + maxPrefixes - 1) / maxPrefixes;
    for (size_t length = 0; length <= bytes.size(); length += step) {
        drive(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)),
              "prefix " + std::to_string(length));
    }
    static const uint8_t kValues[] = {0x00, 0xFF, 0x7F, '0', '9', ' ', '\n', '-'};
    std::vector<uint8_t> changed = bytes;
    for (const auto& range : mutate) {
        const size_t end = std::min(range.second, bytes.size());
        for (size_t offset = range.first; offset < end; ++offset) {
            for (uint8_t value : kValues) {
                if (bytes[offset] == value) continue;
                changed[offset] = value;
                drive(changed, "byte " + std::to_string(offset) + " = " + std::to_string(value));
            }
            changed[offset] = bytes[offset];
        }
    }
    return summary;
}
