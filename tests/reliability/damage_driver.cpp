/*
 * Opens a file through the client, walks its header, segments, overtimes, searches and records,
 * and notes each failure that came without a reason. A checker brackets the calls: Before clears
 * the old error text and remembers the box count, and After judges the result against both. The
 * sweep feeds this walk with shortened and single-byte-changed copies of a file and gathers the
 * problems as text.
 */
#include "damage_driver.h"

#include <algorithm>

#include "kiv_client.h"
#include "kiv_platform_ext.h"
#include "temp_dir.h"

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
    // Every failure gives its reason; only the EYEDAT open may instead show a message box or,
    // by design, report nothing (reasonRequired false).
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

}  // namespace

DriveResult DriveToEnd(const std::string& path, bool silentOpenFailures)
{
    DriveResult result;
    BoxCounter boxes;
    // The handler keeps a pointer to the local counter, so it has to be removed before this
    // function returns. The inner block destroys the client first, while its boxes are still
    // counted.
    KivPlatformSetMessageBoxHandler(&CountBox, &boxes);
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
            for (LONG s = 1; s <= open.segmentCount && s <= 64; ++s) {
                check.Before();
                const SegmentInfo info = client.Segment(s);
                check.After(info.hr, "GetSegmentInfo");
                // A damaged count cannot make the walk endless: negative counts add nothing and
                // each segment adds at most 200000. With 64 segments the total stays within
                // 12800000.
                if (info.hr == S_OK && info.numberDataRecords > 0) total += std::min<LONG>(info.numberDataRecords, 200000);
            }
            for (LONG o = 1; o <= open.overtimeCount && o <= 64; ++o) {
                LONG a, b, c, d;
                check.Before();
                check.After(client->GetOvertimeInfo(o, &a, &b, &c, &d), "GetOvertimeInfo");
            }
            check.Before();
            check.After(client->FindRecord(1, 1), "FindRecord");
            // Segments counting 100 and 50 records allow 153 reads. The first read that does not
            // give S_OK ends the loop earlier.
            const int64_t bound = total + kExtraReadsPastTheEnd;
            for (int64_t i = 0; i < bound; ++i) {
                check.Before();
                const ReadResult read = client.Read();
                if (read.hr != S_OK) {
                    check.After(read.hr, "ReadDataRecord");
                    break;
                }
                if (read.itemCount != static_cast<LONG>(read.values.size())) result.unexpectedResult = true;
                ++result.recordsRead;
            }
            // This search runs after the reads have stopped, so it starts from wherever they left
            // the reader.
            LONG field = 0;
            check.Before();
            check.After(client->FindRecordByTime(1, 1000, &field), "FindRecordByTime");
        }
    }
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
    };
    // Rounds the step up to keep the number of prefixes near the limit: 10000 bytes with a limit
    // of 4096 give a step of 3 and 3334 prefixes, from 0 to 9999 bytes. With a step of 1 both the
    // empty and the whole file are driven. The limit must not be zero unless bytes is empty.
    const size_t step = bytes.size() <= maxPrefixes ? 1 : (bytes.size() + maxPrefixes - 1) / maxPrefixes;
    for (size_t length = 0; length <= bytes.size(); length += step) {
        drive(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)),
              "prefix " + std::to_string(length));
    }
    static const uint8_t kValues[] = {0x00, 0xFF, 0x7F, '0', '9', ' ', '\n', '-'};
    std::vector<uint8_t> changed = bytes;
    for (const auto& range : mutate) {
        // A range reaching past the end is cut to the file, and one that starts there changes
        // nothing.
        const size_t end = std::min(range.second, bytes.size());
        for (size_t offset = range.first; offset < end; ++offset) {
            for (uint8_t value : kValues) {
                // Writing the value already there would just drive the undamaged file again.
                if (bytes[offset] == value) continue;
                changed[offset] = value;
                drive(changed, "byte " + std::to_string(offset) + " = " + std::to_string(value));
            }
            // Restoring the byte before moving on keeps every variant one byte away from the
            // original.
            changed[offset] = bytes[offset];
        }
    }
    return summary;
}
