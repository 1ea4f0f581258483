// The Python package's view of one open data file. It is an ordinary client of IKIVFile:
// it creates the file object, opens the file and asks only the interface for data. Nothing
// here knows Python; the binding turns what this layer gives into Python objects.
#pragma once
#include <KIVFileLib2.h>

#include "reader_base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class BulkRecordReader;
class CKIVFile;

namespace kivpy {

class ColumnTable;

// A failed call into the library: which call, its HRESULT, the last-error text that it left
// (taken with GetLastError), and the text of any message box the library raised meanwhile.
class LibraryFailure : public std::runtime_error {
public:
    LibraryFailure(std::string operation, HRESULT hr, std::u16string text, std::u16string messageBox);
    const std::string& Operation() const { return m_operation; }
    HRESULT Result() const { return m_hr; }
    const std::u16string& Text() const { return m_text; }
    const std::u16string& MessageBox() const { return m_messageBox; }

private:
    std::string m_operation;
    HRESULT m_hr;
    std::u16string m_text;
    std::u16string m_messageBox;
};

// The library keeps its last-error text and its time format for the whole process, so every
// sequence of calls that sets the format, calls and collects the error text runs under this
// one lock. While it is held, message boxes of the library are collected instead of shown.
std::unique_lock<std::mutex> LockLibrary();
// Message box texts collected since the lock was taken, emptied by the call.
std::vector<std::u16string> TakeMessageBoxes();

struct HeaderInfo {
    std::u16string eyedat_file_name;
    LONG version = 0;
    std::u16string system_type;
    std::u16string monocular_or_binocular;
    std::u16string eyd_or_ehd;
    LONG update_rate = 0;
    std::u16string distance_units;
    std::u16string angle_units;
    std::u16string user_description;
    std::u16string creation_time;
    LONG number_of_segments = 0;
    LONG number_of_overtimes = 0;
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

struct VideoInfo {
    bool isCsvFile = false;
    std::u16string videoFile;
    LONG startRecord = 0;
};

// Which records a read covers: one segment or all, and a time window inside each segment
// in milliseconds from the segment's start.
struct Window {
    std::optional<LONG> segment;
    std::optional<LONG> startMs;
    std::optional<LONG> endMs;
};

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

// Walks the records of a window, one ReadDataRecord per record. A segment is read by its
// record count from GetSegmentInfo, since a read past a segment's end may keep succeeding;
// records without a field item (Vistrel and Zaltor files) are each found by number first, as
// the bulk read finds them. Every call of Next must be made with the library lock held.
class RecordWalk {
public:
    RecordWalk(std::shared_ptr<Session> session, const Window& window);
    // The next record of the window, or false at its end. Throws LibraryFailure.
    bool Next(RecordArray& record);
    // Every record of the window through the file object's bulk read, in runs of at most
    // piece records; between() is called between runs and may throw to stop the read. With
    // the library lock held for all of it. Throws LibraryFailure.
    void ReadAllInto(ColumnTable& table, unsigned threads, size_t piece, const std::function<void()>& between);
    // Records the walk may still give at most (for reserving room).
    int64_t UpperBound() const { return m_upperBound; }
    bool Stale() const;

private:
    bool EnterSegment(LONG segment);

    std::shared_ptr<Session> m_session;
    Window m_window;
    uint64_t m_generation;
    std::vector<LONG> m_segments;
    std::vector<int64_t> m_lastFields;  // per segment: its last video field
    size_t m_nextSegment = 0;
    int64_t m_upperBound = 0;
    // The segment being read.
    bool m_inSegment = false;
    LONG m_segment = 0;
    int64_t m_readsLeft = 0;
    int64_t m_position = 0;  // record number of the next record, for records without a field item
    std::optional<int64_t> m_endField;
    int64_t m_lastField = 0;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    // Creates a file object and opens path with the given time format, then sets the exact
    // update rate when one is given. Throws LibraryFailure.
    static std::shared_ptr<Session> Open(const std::u16string& path, bool newTimeFormat, std::optional<double> rate);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    bool NewTimeFormat() const { return m_newTimeFormat; }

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
    // Positions for a read; false when FindRecord(ByTime) fails. The error text is discarded.
    bool TryFindRecord(LONG segment, LONG field);
    // The video field that FindRecordByTime gives for a time; the position it leaves is not used.
    LONG FieldOfTime(LONG segment, LONG timeMs, bool* found);
    RecordArray ReadRecord();
    // The bulk read of the open file, served by the file object's reader.
    BulkRecordReader& BulkReader();
    uint64_t Generation() const { return m_generation; }
    uint64_t StartRead() { return ++m_generation; }

    [[noreturn]] void Fail(const char* operation, HRESULT hr);

private:
    Session() = default;
    IKIVFile* Checked();

    IKIVFile* m_file = nullptr;
    // The same object as m_file, created here, for the bulk read that it offers in-process.
    CKIVFile* m_object = nullptr;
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
