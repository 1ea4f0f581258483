// A failed step of a client, with everything a user needs to find it: the file, the
// interface method, the segment and record where it applies, the HRESULT and the reason.
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kivclient {

enum class FailureKind {
    Usage,         // the caller asked for something that makes no sense (a window that ends before it starts)
    Missing,       // the file does not exist
    Directory,     // the path names a folder
    NoPermission,  // the file exists but may not be read
    Unopenable,    // the library refuses the file (too short, not a format it reads, a damaged header)
    Damaged,       // the file opened, but a segment, overtime entry or record cannot be read
    Library,       // no file object, or the library broke its own contract
};

struct FailureContext {
    std::u16string path;
    std::string operation;  // the IKIVFile method that failed, e.g. "ReadDataRecord"
    std::optional<LONG> segment;
    std::optional<int64_t> record;  // the video field number (the record number of a Vistrel file)
    std::optional<LONG> overtime;   // the overtime entry, for GetOvertimeInfo
    HRESULT hresult = S_OK;
    std::u16string reason;  // the library's text, or one that names the step when it gave none
};

class Failure : public std::exception {
public:
    Failure(FailureKind kind, FailureContext context);
    FailureKind Kind() const { return m_kind; }
    const FailureContext& Context() const { return m_context; }
    // "segment 1, record 3", "segment 3", "overtime entry 2" or "" where none applies.
    std::u16string Place() const;
    // "PATH: ReadDataRecord failed at segment 1, record 3: REASON (HRESULT 0x80004005)".
    std::u16string Message() const;
    // The message in UTF-8.
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    FailureKind m_kind;
    FailureContext m_context;
    std::string m_what;
};

// "0x80004005".
std::u16string HresultText(HRESULT hr);
// UTF-8 of UTF-16 text and back, in the text mode of the text converter (utf_conversion.h): a
// lone surrogate, or each ill-formed part of UTF-8, becomes U+FFFD. File names take the
// converter's file-name mode instead.
std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);

// The reason to report for a failed call for which the library set no text: names the step.
std::u16string StepReason(const FailureContext& context);

// After a failed open: what the operating system says of the path, when that explains the
// failure (a missing file, a folder, a file that may not be read); Unopenable otherwise.
FailureKind ClassifyOpenFailure(const std::u16string& path);
// The reason a user reads for a refused open: for a folder, that it is one, in place of the
// library's text (which says "Make sure it exists" of a folder too); the library's own reason
// otherwise. A failure of the open carries it in every front end.
std::u16string OpenFailureReason(FailureKind kind, const std::u16string& libraryReason);

// What the operating system tells of a file that a client has opened, to notice later that
// the file is no longer as it was: written to, cut, grown or replaced.
struct FileStamp {
    bool present = false;
    // The name as the system holds it, made absolute at the open: a client that changes its
    // current folder afterwards still reads the same file through the open handle.
    std::string where;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};
// The stamp of the file at path now; not present when the system cannot tell.
FileStamp StampOf(const std::u16string& path);
// How the file differs now from its stamp at the open ("the file changed since it was
// opened: ..."), or none while it is as it was, or when the system could tell nothing then.
std::optional<std::u16string> ChangeSince(const FileStamp& opened);

// A usage failure: a request that no file can satisfy.
[[noreturn]] void FailUsage(const std::u16string& path, const std::string& operation, const std::u16string& reason);

// "there is no segment 3; the file has segments 1 to 2": a segment the file does not have,
// and the ones it has. Every front end calls that a usage error, in these words.
std::u16string NoSuchSegmentReason(int64_t segment, LONG segmentCount);
// A usage failure when a segment is asked for that the file does not have.
void CheckSegment(const std::u16string& path, const std::optional<LONG>& segment, LONG segmentCount);

}  // namespace kivclient
