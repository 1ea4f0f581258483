// Which records a read covers, and the time of each, the same for every client.
//
// The window rule: a window selects, in each segment it covers, the records whose time t in
// seconds from the segment's start satisfies start_ms / 1000 <= t < end_ms / 1000, compared in
// double, where t = (number - 1) / rate, number the record's video field (Zaltor, Mirvex) or its
// record number (Vistrel) and rate the record rate in use (the exact rate when one was set).
// FindRecordByTime only finds where reading begins; the rule decides every record.
//
// The time base: a record's recording time, in seconds on the recording's own clock, is the
// segment's start time plus t for Zaltor and Mirvex, and the seconds of the record's own time
// stamp for Vistrel (its "time_secs").
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "rate_grid.h"
#include "recording.h"

namespace kivclient {

struct Window {
    std::optional<LONG> segment;  // none: every segment in turn
    std::optional<LONG> startMs;  // none: from the segment's first record
    std::optional<LONG> endMs;    // none: to the segment's last record
};

enum class Place { Before, Inside, After };

// The numbers (video fields, or record numbers) of the records that a window holds in a
// segment, both ends included: first > last for none.
struct NumberRange {
    int64_t first = 1;
    int64_t last = std::numeric_limits<int64_t>::max();
};

class WindowRule {
public:
    // Throws a Usage failure for a window that ends before it starts.
    WindowRule(const Window& window, const std::u16string& path);
    bool Timed() const { return m_start || m_end; }
    static double TimeOf(int64_t number, double rate) { return static_cast<double>(number - 1) / rate; }
    // The numbers whose time at the given rate lies in the window: since t grows with the
    // number, those from the first with t >= start to the last with t < end.
    NumberRange Range(double rate) const;

private:
    std::optional<double> m_start;  // seconds
    std::optional<double> m_end;
};

// Walks the records of a window segment by segment, whatever reads them. A Source has
//   HRESULT FindRecord(LONG segment, LONG number);
//   HRESULT Read(bool* placed, LONG* segment, LONG* field);  // placed: the record carries both
//   void Drop();                                               // gives up the record just read
// Advance reads until the source holds the next record of the window, and then gives true;
// false at the window's end. Failures are thrown as Failure with the segment and the record.
//
// Reading a segment begins with FindRecord at the window's first number (a Mirvex file then
// stands on the first record behind the lost fields that number may fall in). A segment is read
// by its record count from GetSegmentInfo, since a read past a segment's end may keep
// succeeding. Records that carry their video field are read on from there, and from a later
// field than the first the segment ends at its last field (its records plus the fields lost in
// it); a Vistrel record is found by its number before it is read, since reading on would also
// give lines between records that the file does not count as records. A segment is asked for
// at its turn, so the records of the segments before a damaged one are read first.
class SegmentCursor {
public:
    SegmentCursor(Recording& recording, const Window& window);

    template <typename Source>
    bool Advance(Source& source);

    // Records the walk may give at most (for reserving room).
    int64_t UpperBound() const { return m_upperBound; }
    // The record last given: its segment and its number (video field or record number).
    LONG Segment() const { return m_segment; }
    int64_t Number() const { return m_number; }
    // The number the record being read should have.
    int64_t Expected() const { return m_expected; }

    // For a read of whole runs: EnterNext positions the source on the first record of the next
    // segment that holds records of the window (false when none is left), and Span tells what
    // to read from there.
    template <typename Source>
    bool EnterNext(Source& source);
    struct Span {
        LONG segment = 0;
        int64_t first = 1;  // the number positioned on
        int64_t count = 0;  // records to read at most
        int64_t lastField = std::numeric_limits<int64_t>::max();  // a record above it ends the span, unread
    };
    Span Current() const;

private:
    template <typename Source>
    bool Enter(Source& source, LONG segment);
    int64_t LastFieldOf(LONG segment);
    Place PlaceOf(int64_t number) const
    {
        return number < m_range.first ? Place::Before : number > m_range.last ? Place::After : Place::Inside;
    }

    Recording& m_recording;
    WindowRule m_rule;
    Window m_window;
    bool m_carriesField;
    NumberRange m_range;
    // The segments walked, first to last; a range rather than a list, since a damaged header
    // may count billions of segments.
    int64_t m_firstSegment = 1;
    int64_t m_lastSegment = 0;
    std::map<LONG, SegmentInfo> m_known;  // segments asked for while planning
    std::optional<std::map<LONG, int64_t>> m_lost;  // fields lost per segment, asked when needed
    int64_t m_next = 1;  // the segment EnterNext tries next
    int64_t m_upperBound = 0;

    bool m_inSegment = false;
    bool m_entered = false;  // a segment has been entered since the file was last checked
    LONG m_segment = 0;
    int64_t m_readsLeft = 0;
    int64_t m_lastField = 0;
    int64_t m_expected = 0;     // the number the next record should have
    bool m_positioned = false;  // the source stands on the record m_expected
    int64_t m_number = 0;
};

// The records of a window through ReadDataRecord.
class RecordWalk {
public:
    RecordWalk(Recording& recording, const Window& window);
    ~RecordWalk();
    RecordWalk(const RecordWalk&) = delete;
    RecordWalk& operator=(const RecordWalk&) = delete;

    // The next record of the window; false at its end. Throws Failure.
    bool Next();
    // The values of the record last given, one per item; the walk's until the next call of Next.
    const VARIANT* Values() const { return m_values; }
    SAFEARRAY* Record() const { return m_record; }
    // Hands the record's array to the caller, who destroys it.
    SAFEARRAY* TakeRecord();
    LONG Segment() const { return m_cursor.Segment(); }
    int64_t Number() const { return m_cursor.Number(); }
    int64_t UpperBound() const { return m_cursor.UpperBound(); }

    // The Source of SegmentCursor on the file object.
    HRESULT FindRecord(LONG segment, LONG number);
    HRESULT Read(bool* placed, LONG* segment, LONG* field);
    void Drop();

private:
    Recording& m_recording;
    SegmentCursor m_cursor;
    SAFEARRAY* m_record = nullptr;
    const VARIANT* m_values = nullptr;
};

// Recording times, in seconds on the recording's clock. A Zaltor record is numbered by its
// place, so the fields lost before it (the "overtime_count" of each record of its segment up
// to itself) are added to its number: the time then equals the library's "total_secs" while
// no exact rate is set. A Mirvex record's video field already counts the lost ones.
class TimeBase {
public:
    explicit TimeBase(Recording& recording);
    // The item whose value is the recording time (Vistrel: "time_secs"), or -1 where it is
    // computed from the segment and the video field.
    int Item() const { return m_item; }
    // The item that counts the fields lost right before a record, where they must be added
    // (Zaltor: "overtime_count"), or -1.
    int SkipItem() const { return m_skipItem; }
    // The recording time of the next row of a read; rows come as a window gives them, segment
    // by segment and in record order; skip is the row's SkipItem value (0 where there is none).
    // A row that does not follow the one before it has the records of its segment before it
    // read for their lost fields, which moves the file's position: call it after the read.
    // Throws Failure.
    double Next(LONG segment, int64_t field, int64_t skip);
    // A segment's start time (GetSegmentInfo), asked for once. Throws Failure.
    double Start(LONG segment);
    // The clock of the rate grid of the rows given so far (and of the segments whose Start was
    // asked for): the rates in use and the start of every segment they lie in. Throws Failure.
    GridClock Clock();

private:
    int64_t SkipsBefore(LONG segment, int64_t field);

    Recording& m_recording;
    int m_item = -1;
    int m_skipItem = -1;
    double m_rate = 0;
    std::map<LONG, double> m_starts;
    std::map<LONG, int64_t> m_skipsBefore;  // per segment: the fields lost before its first row given
    LONG m_segment = 0;
    int64_t m_field = 0;
    int64_t m_skips = 0;
};

template <typename Source>
bool SegmentCursor::Enter(Source& source, LONG segment)
{
    auto known = m_known.find(segment);
    const SegmentInfo info = known != m_known.end() ? known->second : m_recording.Segment(segment);
    if (info.numberDataRecords <= 0) return false;
    const int64_t records = info.numberDataRecords;
    m_segment = segment;
    const int64_t begin = m_range.first > 1 ? m_range.first : 1;
    if (begin > m_range.last) return false;
    if (begin > 1) {
        // A window that begins behind the segment's last record holds nothing of it.
        const int64_t last = m_carriesField ? LastFieldOf(segment) : records;
        if (begin > last) return false;
    }
    const HRESULT hr = source.FindRecord(segment, static_cast<LONG>(begin));
    if (FAILED(hr)) m_recording.Fail("FindRecord", hr, segment, begin);
    m_expected = begin;
    m_positioned = true;
    if (m_carriesField) {
        // From the first record the segment is read by its count; from a later field the count
        // is only a bound, and the fields and the segment number tell where it ends.
        m_readsLeft = records;
        m_lastField = begin == 1 ? std::numeric_limits<int64_t>::max() : LastFieldOf(segment);
    } else {
        // Records numbered by their place: the window's last one ends the segment, unread after.
        m_lastField = records < m_range.last ? records : m_range.last;
        m_readsLeft = m_lastField - begin + 1;
    }
    return m_readsLeft > 0;
}

template <typename Source>
bool SegmentCursor::EnterNext(Source& source)
{
    // What was read of the segment before is the file's only if the file is still as it was
    // opened; a file written to meanwhile reads as records that it never held.
    if (m_entered) m_recording.CheckUnchanged("ReadDataRecord", m_segment);
    m_entered = false;
    m_inSegment = false;
    while (m_next <= m_lastSegment) {
        const LONG segment = static_cast<LONG>(m_next++);
        if (Enter(source, segment)) {
            m_inSegment = true;
            m_entered = true;
            return true;
        }
    }
    return false;
}

template <typename Source>
bool SegmentCursor::Advance(Source& source)
{
    for (;;) {
        if (!m_inSegment || m_readsLeft <= 0) {
            if (!EnterNext(source)) return false;
            continue;
        }
        if (!m_carriesField && !m_positioned) {
            const HRESULT hr = source.FindRecord(m_segment, static_cast<LONG>(m_expected));
            if (FAILED(hr)) m_recording.Fail("FindRecord", hr, m_segment, m_expected);
        }
        bool placed = false;
        LONG recordSegment = 0, recordField = 0;
        const HRESULT hr = source.Read(&placed, &recordSegment, &recordField);
        if (FAILED(hr)) m_recording.Fail("ReadDataRecord", hr, m_segment, m_expected);
        m_positioned = false;
        --m_readsLeft;
        int64_t number = m_expected;
        if (m_carriesField && !placed) {
            // A record that does not tell its place is the caller's to refuse.
            m_expected = number + 1;
            m_number = number;
            return true;
        }
        if (m_carriesField) {
            // A read that went on into the next segment ends this one.
            if (recordSegment != m_segment || recordField > m_lastField) {
                m_inSegment = false;
                source.Drop();
                continue;
            }
            number = recordField;
            // The segment's last field: reading on would cross its end block, and after the last
            // segment meet the end of the record area. After the window's last field no record
            // of the window follows, so nothing more is read either.
            if (number >= m_lastField || number >= m_range.last) m_readsLeft = 0;
        }
        m_expected = number + 1;
        const Place place = PlaceOf(number);
        if (place == Place::Before) {
            source.Drop();
            continue;
        }
        if (place == Place::After) {
            m_inSegment = false;
            source.Drop();
            continue;
        }
        m_number = number;
        return true;
    }
}

}  // namespace kivclient
