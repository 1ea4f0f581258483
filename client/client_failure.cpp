/*
 * Builds the failures the clients throw and the texts users read from them, finds out from the
 * operating system why an open was refused, and notices when an opened file has changed. A Failure
 * composes its UTF-8 text once, in its constructor, while Place() and Message() build theirs from
 * the context at each call. The kind that ClassifyOpenFailure gives decides in OpenFailureReason
 * whether the library's text is replaced. StampOf fixes an absolute name that ChangeSince later
 * looks up again.
 */
#include "client_failure.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf_conversion.h"

namespace kivclient {

namespace {

// Widens char by char, which is right for ASCII only; other text goes through the converter.
std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Number(int64_t value)
{
    return Ascii(std::to_string(value));
}

}  // namespace

Failure::Failure(FailureKind kind, FailureContext context) : m_kind(kind), m_context(std::move(context))
{
    // An exception from composing the text would take the place of the Failure being thrown, so it
    // ends here.
    try {
        // The reason is replaced in the context before Message() reads it, so that Context(),
        // Message() and what() all give the same one.
        if (m_context.operation == "OpenFileForReading") m_context.reason = OpenFailureReason(m_kind, m_context.reason);
        m_what = kivutf::ToUtf8(Message());
    } catch (...) {
        // what() then gives an empty text; the context is still there.
    }
}

std::u16string Failure::Place() const
{
    std::u16string place;
    // An overtime entry stands alone: a segment or record in the same context is not named.
    if (m_context.overtime) return u"overtime entry " + Number(*m_context.overtime);
    if (m_context.segment) place = u"segment " + Number(*m_context.segment);
    if (m_context.record) place += (place.empty() ? u"record " : u", record ") + Number(*m_context.record);
    return place;
}

std::u16string Failure::Message() const
{
    std::u16string message = m_context.path.empty() ? std::u16string() : m_context.path + u": ";
    // A usage failure shows only the path and the reason; the operation stays readable through
    // Context().
    if (m_kind == FailureKind::Usage) return message + m_context.reason;
    message += Ascii(m_context.operation) + u" failed";
    const std::u16string place = Place();
    if (!place.empty()) message += u" at " + place;
    if (!m_context.reason.empty()) message += u": " + m_context.reason;
    // A context left at S_OK gets no HRESULT part.
    if (FAILED(m_context.hresult)) message += u" (HRESULT " + HresultText(m_context.hresult) + u")";
    return message;
}

std::u16string HresultText(HRESULT hr)
{
    char buffer[16];
    // The cast makes %X print the 32 bits of a negative HRESULT: E_FAIL gives 0x80004005, ten
    // characters that fit the buffer with their terminator.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return Ascii(buffer);
}

std::string Utf8(const std::u16string& text) { return kivutf::ToUtf8(text); }

std::u16string Utf16(const std::string& text) { return kivutf::ToUtf16(text); }

// Operation names are matched exactly; one not listed here stands in the text as it is. A number
// the context lacks shows as "?", as in "reading record ? of segment 2".
std::u16string StepReason(const FailureContext& context)
{
    const std::string& operation = context.operation;
    const auto segment = context.segment;
    const auto record = context.record;
    std::u16string step;
    if (operation == "OpenFileForReading") {
        step = u"opening the file and reading its header";
    } else if (operation == "ReadDataRecord") {
        step = u"reading record " + (record ? Number(*record) : u"?") + u" of segment " + (segment ? Number(*segment) : u"?");
    } else if (operation == "FindRecord" || operation == "FindRecordByTime") {
        step = u"finding record " + (record ? Number(*record) : u"?") + u" of segment " + (segment ? Number(*segment) : u"?");
    } else if (operation == "GetSegmentInfo") {
        step = u"reading the entry of segment " + (segment ? Number(*segment) : u"?");
    } else if (operation == "GetOvertimeInfo") {
        step = u"reading overtime entry " + (context.overtime ? Number(*context.overtime) : u"?");
    } else if (operation == "GetFileInfo") {
        step = u"reading the header record";
    } else {
        step = Ascii(operation);
    }
    return step + u" failed; the library gave no reason";
}

FailureKind ClassifyOpenFailure(const std::u16string& path)
{
    // The bytes the system holds for the name, as the library opened it.
    const std::optional<std::string> bytes = kivutf::FileNameToUtf8(path);
    // A name that has no byte form, or an empty one, can name no file.
    if (!bytes || bytes->empty()) return FailureKind::Missing;
    const std::string& name = *bytes;
    struct stat status = {};
    if (stat(name.c_str(), &status) != 0) {
        // ENOTDIR means that a part of the path before the last is not a folder, so nothing can
        // exist under it.
        if (errno == ENOENT || errno == ENOTDIR) return FailureKind::Missing;
        // Here EACCES comes from a folder on the way that may not be searched, not from the file's
        // own mode.
        if (errno == EACCES) return FailureKind::NoPermission;
        return FailureKind::Unopenable;
    }
    if (S_ISDIR(status.st_mode)) return FailureKind::Directory;
    // Nothing else that is not a regular file is opened here: the open of a FIFO waits for a
    // writer. Without blocking, should the name have become one since.
    if (!S_ISREG(status.st_mode)) return FailureKind::Unopenable;
    // Trying the open lets the system apply all its access rules, which the mode bits from stat
    // alone would not tell.
    const int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno == EACCES || errno == EPERM ? FailureKind::NoPermission : FailureKind::Unopenable;
    close(descriptor);
    // The system can open the file, so its refusal had another cause than those told apart above.
    return FailureKind::Unopenable;
}

namespace {

// Where stat fails, the stamp keeps the name but stays not present. stat follows symbolic links,
// so a link pointed elsewhere later shows as another file.
FileStamp StampAt(const std::string& where)
{
    FileStamp stamp;
    stamp.where = where;
    struct stat status = {};
    if (where.empty() || stat(where.c_str(), &status) != 0) return stamp;
    stamp.present = true;
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    stamp.modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    return stamp;
}

}  // namespace

FileStamp StampOf(const std::u16string& path)
{
    const std::optional<std::string> bytes = kivutf::FileNameToUtf8(path);
    if (!bytes || bytes->empty()) return FileStamp{};
    std::error_code error;
    // With the error code this overload reports a failure of the system without throwing; the name
    // is then kept as given.
    const std::filesystem::path absolute = std::filesystem::absolute(*bytes, error);
    return StampAt(error ? *bytes : absolute.string());
}

std::optional<std::u16string> ChangeSince(const FileStamp& opened)
{
    // Without a stamp from the open there is nothing to compare with, so no change is claimed.
    if (!opened.present) return std::nullopt;
    const FileStamp now = StampAt(opened.where);
    const std::u16string changed = u"the file changed since it was opened: ";
    if (!now.present) return changed + u"it is no longer there";
    // The first difference found is the one reported, so a replaced file is not described by its
    // size. Inode numbers are unique only within a device, hence both are compared.
    if (now.device != opened.device || now.inode != opened.inode) return changed + u"another file has taken its name";
    if (now.size != opened.size) {
        return changed + u"it is " + Number(now.size) + u" bytes long now, " + Number(opened.size) + u" bytes then";
    }
    // Catches a rewrite that left the length as it was.
    if (now.modifiedSeconds != opened.modifiedSeconds || now.modifiedNanoseconds != opened.modifiedNanoseconds) {
        return changed + u"it has been written to";
    }
    return std::nullopt;
}

std::u16string OpenFailureReason(FailureKind kind, const std::u16string& libraryReason)
{
    return kind == FailureKind::Directory ? u"the path names a folder, not a file" : libraryReason;
}

std::u16string NoSuchSegmentReason(int64_t segment, LONG segmentCount)
{
    std::u16string has;
    if (segmentCount <= 0) {
        has = u"the file has no segments";
    } else if (segmentCount == 1) {
        has = u"the file has segment 1 only";
    } else {
        has = u"the file has segments 1 to " + Number(segmentCount);
    }
    return u"there is no segment " + Number(segment) + u"; " + has;
}

void CheckSegment(const std::u16string& path, const std::optional<LONG>& segment, LONG segmentCount)
{
    // Segments count from 1: with a count of 2, 1 and 2 pass while 0 and 3 throw. No segment asked
    // for passes too, even for a file that has none.
    if (segment && (*segment < 1 || *segment > segmentCount))
        FailUsage(path, "GetSegmentInfo", NoSuchSegmentReason(*segment, segmentCount));
}

void FailUsage(const std::u16string& path, const std::string& operation, const std::u16string& reason)
{
    FailureContext context;
    context.path = path;
    context.operation = operation;
    context.reason = reason;
    throw Failure(FailureKind::Usage, std::move(context));
}

}  // namespace kivclient
