// The Python package's view of one open data file. It is an ordinary client of IKIVFile:
// it creates the file object, opens the file and asks only the interface for data. Nothing
// here knows Python; the binding turns what this layer gives into Python objects.
#pragma once
#include <KIVFileLib2.h>

#include "bulk_read.h"
#include "header_text.h"
#include "reader_base.h"
#include "record_window.h"
#include "recording.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class CKIVFile;

namespace kivpy {

class ColumnTable;

// A failure of this package's own checks of what the library handed out (a record of another
// shape, a value of a type it does not know); the library's failures come as kivclient::Failure.
class LibraryFailure : public kivclient::Failure {
public:
    LibraryFailure(std::string operation, HRESULT hr, std::u16string text, std::u16string messageBox);
};

// The library keeps its last-error text and its time format for the whole process, so every
// sequence of calls that sets the format, calls and collects the error text runs under this
// one lock. While it is held, message boxes of the library are collected instead of shown.
std::unique_lock<std::mutex> LockLibrary();
// Message box texts collected since the lock was taken, emptied by the call.
std::vector<std::u16string> TakeMessageBoxes();

// The header in UTF-8, its file name as the bytes the system holds (see header_text.h).
using HeaderInfo = kivclient::HeaderText;

using kivclient::OvertimeInfo;
using kivclient::SegmentInfo;

struct VideoInfo {
    bool isCsvFile = false;
    std::u16string videoFile;
    LONG startRecord = 0;
};

// Which records a read covers: one segment or all, and a time window inside each segment in
// milliseconds from the segment's start, by the client layer's window rule.
using kivclient::Window;

// A record array handed out by ReadDataRecord; destroys the array.
class RecordArray {
public:
    RecordArray() = default;
    explicit RecordArray(SAFEARRAY* array) : m_array(array) {}
    ~RecordArray() { Reset(); }
    RecordArray(RecordArray&& other) noexcept : m_array(other.m_array) { other.m_array = nullptr; }
    RecordArray& operator=(RecordArray&& other) noexcept;
    RecordArray(const RecordArray&) = delete;
    RecordArray& operator=(const RecordArray&) = delete;

    void Reset();
    // The elements, or null for an array that is not one-dimensional VARIANTs from 0.
    const VARIANT* Values(LONG* count) const;

private:
    SAFEARRAY* m_array = nullptr;
};

class Session;

// Walks the records of a window by the client layer's rule: through ReadDataRecord (the client
// layer's record walk), or through the file object's bulk read, segment by segment as the
// client layer's cursor finds them. Every call must be made with the library lock held.
class RecordWalk {
public:
    // Throws kivclient::Failure (a Usage failure for a window that ends before it starts).
    RecordWalk(std::shared_ptr<Session> session, const Window& window);
    ~RecordWalk();
    // The next record of the window, or false at its end. Throws kivclient::Failure.
    bool Next(RecordArray& record);
    // Every record of the window through the file object's bulk read, in runs of at most
    // piece records; between() is called between runs and may throw to stop the read. With
    // the library lock held for all of it. Throws kivclient::Failure; the records before a
    // failure stay committed in the table.
    void ReadAllInto(ColumnTable& table, unsigned threads, size_t piece, const std::function<void()>& between);
    // Records the walk may still give at most (for reserving room).
    int64_t UpperBound() const { return m_cursor->UpperBound(); }
    bool Stale() const;

private:
    std::shared_ptr<Session> m_session;
    Window m_window;
    uint64_t m_generation;
    std::unique_ptr<kivclient::SegmentCursor> m_cursor;
    std::unique_ptr<kivclient::RecordWalk> m_walk;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    // Creates a file object and opens path with the given time format, then sets the exact
    // update rate when one is given. Throws kivclient::Failure.
    static std::shared_ptr<Session> Open(const std::u16string& path, bool newTimeFormat, std::optional<double> rate);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    bool NewTimeFormat() const { return m_newTimeFormat; }
    // The open file in the client layer; needs the file open. The lists below stay after Close.
    kivclient::Recording& Recording();
    const std::u16string& Path() const { return m_path; }

    const std::vector<std::u16string>& Items() const { return m_items; }
    LONG SegmentCount() const { return m_segmentCount; }
    LONG OvertimeCount() const { return m_overtimeCount; }
    // Messages of the library's message boxes during a successful open.
    const std::vector<std::u16string>& OpenMessages() const { return m_openMessages; }
    // The records carry their place as items 0 and 1, "segment" and "video_field_#".
    bool RecordsCarryField() const { return m_recordsCarryField; }

    // Each takes the library lock itself.
    HeaderInfo Header();
    std::vector<SegmentInfo> Segments();
    std::vector<OvertimeInfo> Overtimes();
    VideoInfo Video();
    // The VARIANT types of the first record of the file, in item order; empty when the file
    // holds no readable record.
    std::vector<VARTYPE> ProbeTypes();

    // The calls below need the library lock held by the caller.
    void UseTimeFormat();
    SegmentInfo SegmentLocked(LONG segment);
    std::vector<OvertimeInfo> OvertimesLocked();
    // Positions for a read; false when FindRecord fails. The error text is discarded.
    bool TryFindRecord(LONG segment, LONG field);
    // The bulk read of the open file, a method of the file object (bulk_read.h).
    HRESULT ReadRecords(const RecordRun& run, ColumnSink& sink, size_t* read, RunFailure* failure);
    uint64_t Generation() const { return m_generation; }
    uint64_t StartRead() { return ++m_generation; }

    [[noreturn]] void Fail(const char* operation, HRESULT hr);

private:
    Session() = default;
    IKIVFile* Checked();

    // Created here, in-process: an IKIVFile for the client layer, and the bulk read beside it.
    CKIVFile* m_file = nullptr;
    std::unique_ptr<kivclient::Recording> m_recording;
    std::u16string m_path;
    bool m_newTimeFormat = false;
    std::vector<std::u16string> m_items;
    LONG m_segmentCount = 0;
    LONG m_overtimeCount = 0;
    std::vector<std::u16string> m_openMessages;
    bool m_recordsCarryField = false;
    uint64_t m_generation = 0;
};

// Text of a BSTR; a null BSTR is an empty text.
std::u16string TextOf(BSTR text);

}  // namespace kivpy
