// One data file opened through an IKIVFile pointer: the open with its time format and exact
// rate, the item names, the rate in use, and the segment and overtime queries, every failure
// turned into a Failure that names the file, the call, the place and the reason.
#pragma once
#include <KIVFileLib2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client_failure.h"

// The detail beside a bulk read (bulk_read.h), for the in-process clients that call one.
struct RunFailure;
enum class RunStop;

namespace kivclient {

struct OpenOptions {
    bool newTimeFormat = false;
    std::optional<double> rate;  // the exact record rate, set with SetExactUpdateRate after the open
};

struct SegmentInfo {
    LONG segment = 0;
    LONG numberDataRecords = 0;
    double startTime = 0;
    double stopTime = 0;
    LONG startVideoAnnotationCount = 0;
    LONG startVideoAnnotationCountRightEye = 0;
};

struct OvertimeInfo {
    LONG overtimeNo = 0;
    LONG overtimeCount = 0;
    LONG segment = 0;
    LONG videoFieldCount = 0;
    LONG fileFieldCount = 0;
};

// Where a client finds reasons that the library gives other than as its last-error text (the
// Python package collects the texts of the message boxes that the Zaltor reader raises).
using ReasonSource = std::function<std::u16string()>;

class Recording {
public:
    // Sets the time format, opens path with file (which the caller keeps owning and closes),
    // and sets the exact rate. Throws Failure: Usage for a rate that is not a finite number
    // above 0, Missing, Directory or NoPermission when the operating system explains a refused
    // open, Unopenable otherwise.
    Recording(IKIVFile* file, std::u16string path, const OpenOptions& options, ReasonSource otherReasons = {});
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    IKIVFile* File() const { return m_file; }
    const std::u16string& Path() const { return m_path; }
    const std::vector<std::u16string>& Items() const { return m_items; }
    LONG SegmentCount() const { return m_segmentCount; }
    LONG OvertimeCount() const { return m_overtimeCount; }
    bool NewTimeFormat() const { return m_newTimeFormat; }
    // The records carry their place as items 0 and 1, "segment" and "video_field_#" (Zaltor
    // and Mirvex); otherwise a record is known by its number in the segment (Vistrel).
    bool CarriesField() const { return m_carriesField; }
    // The record rate in use: the exact rate when one was set, else the file's own. Throws a
    // Usage failure when that is not above 0, since no time can then be placed.
    double Rate();
    // The file's own record rate (its header's), whatever exact rate is set; 0 where it gives none.
    double FileRate();

    // The time format is module-wide: set before every read.
    void UseTimeFormat();
    SegmentInfo Segment(LONG segment);
    OvertimeInfo Overtime(LONG overtimeNo);
    std::vector<OvertimeInfo> Overtimes();

    // The library's last-error text, taken (and so emptied).
    std::u16string TakeLastError();
    // Throws the Failure of a call that returned hr, with its reason: that the file changed
    // since the open, where it did; else the library's text, the other reasons, what this
    // client can tell from its own view of the file (a record past its segment's count, a
    // Vistrel line too long to read), or one that names the step.
    [[noreturn]] void Fail(const std::string& operation, HRESULT hr, std::optional<LONG> segment = std::nullopt,
                           std::optional<int64_t> record = std::nullopt,
                           FailureKind kind = FailureKind::Damaged, std::optional<LONG> overtime = std::nullopt);
    // The same for a bulk read (a method of the file object in-process) that returned hr at
    // record of segment: where the library set no text, the detail beside the read tells why.
    [[noreturn]] void FailRead(HRESULT hr, LONG segment, int64_t record, const RunFailure& detail);
    // Throws a Damaged failure of operation when the file is not as it was at the open
    // (another size or modification time, or another file at its path): what was read from it
    // since may not be its records.
    void CheckUnchanged(const std::string& operation, std::optional<LONG> segment = std::nullopt);

private:
    [[noreturn]] void Throw(FailureContext context, FailureKind kind, std::u16string libraryText, RunStop stop);
    // The reason this client knows without the library's text: from the detail of a bulk read,
    // or from its own view of the file.
    std::u16string OwnReason(const FailureContext& context, RunStop stop);

    IKIVFile* m_file;
    std::u16string m_path;
    ReasonSource m_otherReasons;
    bool m_newTimeFormat;
    std::optional<double> m_exactRate;
    std::optional<double> m_rate;
    std::optional<double> m_fileRate;
    std::vector<std::u16string> m_items;
    LONG m_segmentCount = 0;
    LONG m_overtimeCount = 0;
    bool m_carriesField = false;
    // The file as the system described it right after the open.
    FileStamp m_openedStamp;
};

}  // namespace kivclient
