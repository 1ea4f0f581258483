// The rate grid: one row for every video field (Vistrel: every scene-camera frame) from a
// segment's first record read to its last, the stored records where they are and a row for
// each field the recorder lost between them, with the segment, the field number and the time
// items filled in and every other value missing. And the records whose values the tracker did
// not obtain: an eye's gaze and pupil items where its pupil recognition item is false.
//
// Where a record lies on the grid, by format:
//   Mirvex   "video_field_#" counts video fields, the lost ones included;
//   Zaltor   "video_field_#" counts records, and "overtime_count" gives the fields lost right
//            before each record, so a record's place is its number plus the lost fields of its
//            segment up to and including its own;
//   Vistrel  "frame" numbers the scene camera's frames; a frame number that does not rise by
//            one leaves the frames between lost (one that falls or repeats loses none).
// A loss before a segment's first record read lies outside the grid.
#pragma once
#include <KIVFileLib2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivclient {

enum class GridCount { VideoField, RecordsWithSkips, Frame };

// What a lost row holds in an item.
enum class LostFill {
    Missing,      // no value: NaN in a float column, a missing value in any other
    Segment,      // the segment's number
    Step,         // the number of the record before plus the row's distance from it
    FieldTime,    // the time into the segment of the row's field (Mirvex "time_secs")
    SegmentTime,  // the segment's start plus the time into it ("total_secs")
    StampTime,    // the seconds of the scene time stamp that the row's time rounds to (Vistrel "time_secs")
    TimeText,     // the time text (" 0:00:05.083") of the row's "total_secs"
    StampText,    // a scene time stamp ("00:00:05:08", hundredths last) of the row's "time_secs"
};

// Whether a lost row holds a number by the rule (the text rules make texts from their basis).
bool FillsNumber(LostFill rule);

// One lost row: the k-th (from 1) of fields lost fields, at place on the grid.
struct LostRow {
    LONG segment = 0;
    int64_t place = 0;
    int64_t k = 0;
    int64_t fields = 0;
};

// The times of a place on the grid, computed by the formulas that give the stored records their
// times, so that a lost row holds the times that the library gives a record at its field:
//   Zaltor, Mirvex  recording time: the segment's start + (place - 1) / the rate in use;
//                   Mirvex "time_secs": (field - 1) / the rate in use;
//                   "total_secs": the segment's start + (place - 1) / the rate it counts in
//                   (Mirvex: the rate in use; Zaltor: the file's own, which an exact rate leaves);
//   Vistrel         "time_secs" and the recording time: the seconds of the time stamp (whole
//                   hundredths) of the time on the straight line between the records around the
//                   loss; a frame that was not recorded has no stamp of its own.
struct GridClock {
    double rate = 0;
    double totalSecsRate = 0;
    bool stampTimes = false;        // Vistrel: a record's recording time is its time stamp's seconds
    std::map<LONG, double> starts;  // the start time of each segment read (GetSegmentInfo)
    // Zaltor: the fields lost in a segment before its first record read (a window that begins
    // later), which the places on the grid, counted from that record, leave out.
    std::map<LONG, int64_t> skipsBefore;

    double Start(LONG segment) const;
    // The place in the segment of a place on the grid.
    int64_t PlaceInSegment(LONG segment, int64_t place) const;
    // The recording time of a lost row between records whose recording times are before and after.
    double LostTime(const LostRow& row, double before, double after) const;
};

// The items that place a record and how a lost row fills each item.
struct GridLayout {
    GridCount count = GridCount::VideoField;
    int segmentItem = -1;
    int fieldItem = -1;  // "video_field_#", or "frame" for Vistrel
    int skipItem = -1;   // "overtime_count" where it must be added (Zaltor)
    int totalSecsItem = -1;
    int timeSecsItem = -1;
    std::vector<LostFill> fill;  // one per item

    // From the item names; carriesField tells that items 0 and 1 are "segment" and
    // "video_field_#" (Zaltor and Mirvex), skipItem the item that counts the fields lost right
    // before a record where its number does not (Zaltor's "overtime_count"), or -1.
    static GridLayout For(const std::vector<std::u16string>& items, bool carriesField, int skipItem);
    // The item whose value fills a text item of a lost row (-1 for other rules).
    int BasisOf(size_t item) const;
};

// One interval of lost fields.
struct LostInterval {
    LONG segment = 0;
    int64_t firstField = 0;  // the first lost field's place on the grid
    int64_t fields = 0;      // how many were lost
    size_t before = 0;       // the stored record (its index in the read) right before the loss
    double onset = 0;        // the recording time of the first lost field
    double duration = 0;     // fields / rate
};

class RateGrid {
public:
    // At most this many lost fields are given rows: where a place jumps further (a damaged
    // frame number), the calls that make rows (Sources, Expand, Times) throw
    // std::length_error rather than fill memory; the lost intervals are there all the same.
    static constexpr int64_t kMaxLostFields = int64_t{1} << 22;

    // clock: the rate in use (records per second, above 0) for the durations, and the times of
    // the lost rows.
    explicit RateGrid(GridClock clock);

    // The next stored record in read order: its segment, its place on the grid (Place gives
    // it) and its recording time.
    void Add(LONG segment, int64_t place, double time);

    size_t StoredRows() const { return m_places.size(); }
    size_t Rows() const { return m_places.size() + static_cast<size_t>(m_lostTotal); }
    const std::vector<LostInterval>& Lost() const { return m_lost; }
    double Rate() const { return m_clock.rate; }
    const GridClock& Clock() const { return m_clock; }
    // The place on the grid of a stored record (its index in the read).
    int64_t PlaceOf(size_t stored) const { return m_places.at(stored).place; }

    // Per grid row, in order: the index of the stored record it shows, or -1 for a lost field.
    std::vector<int64_t> Sources() const;
    // A column of the grid from the stored values of one item (one per stored record, in read
    // order): stored rows keep their value; lost rows follow the rule (Missing gives NaN;
    // the text rules give NaN here, see LostTexts).
    std::vector<double> Expand(LostFill rule, const double* stored) const;
    // The recording times of the grid rows, from the stored records' times.
    std::vector<double> Times() const;

private:
    void CheckRows() const;
    // A grid column from one value per stored record, lostOf(row, before, after) giving each
    // lost row's.
    template <typename LostOf>
    std::vector<double> Column(const double* stored, LostOf lostOf) const;

    struct Stored {
        LONG segment;
        int64_t place;
        double time;
    };
    GridClock m_clock;
    std::vector<Stored> m_places;
    std::vector<LostInterval> m_lost;
    int64_t m_lostTotal = 0;
};

// Places records on the grid as they are read (Zaltor's lost fields add up within a segment).
class GridPlacer {
public:
    explicit GridPlacer(const GridLayout& layout) : m_layout(layout) {}
    // The place of a record from its segment, its field (or frame) number and its
    // "overtime_count" (0 where the layout adds none).
    int64_t Place(LONG segment, int64_t field, int64_t skip);

private:
    const GridLayout& m_layout;
    bool m_started = false;
    LONG m_segment = 0;
    int64_t m_skips = 0;
};

// The value a lost row holds in a numeric item by its rule, between a record whose value is
// before and one whose value is after (NaN for Missing and the text rules).
double LostValue(LostFill rule, const GridClock& clock, const LostRow& row, double before, double after);

// An integer VARIANT as int64_t (booleans and the integer types), none for any other type.
std::optional<int64_t> IntegerOf(const VARIANT& value);

// The time text (" 0:00:05.083") and the scene time stamp ("00:00:05:08") of a time, and the
// seconds that the Vistrel reader gives for that stamp (a time that no stamp shows, below 0 or
// not finite, as it is).
std::u16string TimeTextOf(double seconds);
std::u16string StampTextOf(double seconds);
double StampSecondsOf(double seconds);

// For each item, the item whose false value marks it as not obtained, or -1: an eye's gaze and
// pupil items (names holding "gaze" or "pupil", "pupil_recogn" itself aside) follow that eye's
// "pupil_recogn" ("left_pupil_recogn" and "right_pupil_recogn" for the items named left_ and
// right_ in a file that has both).
std::vector<int> RecognitionCover(const std::vector<std::u16string>& items);

}  // namespace kivclient
