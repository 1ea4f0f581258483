// The events of a recording, in the order of their onsets: marks, changes of the external data
// (XDAT) items, intervals of lost video fields, segment starts and ends, and the scene video of a
// Vistrel file. Every onset is a recording time (seconds on the recording's clock).
//
//   mark           one per record whose "mark_value" is not 0; value: the mark as stored
//   xdat           one per change of an XDAT item ("XDAT", "left_XDAT", "right_XDAT"), the item's
//                  name in channel; value: the new value. Before a segment's first record read the
//                  value counts as 0, so a first record that holds another value is a change
//   lost           one per interval of lost fields, duration fields / rate; value: the fields lost
//   segment_start  at the segment's first record read; duration: up to the end of its last
//                  record's field; value: the segment's number
//   segment_end    at the segment's last record read; value: the segment's number
//   video          at the record where the scene video starts; value: the video's path
//   blink          one per run of records read, within a segment, in which an eye's pupil is
//   track_loss     not recognised: a blink when the run lasts at most kLongestBlink, else a
//                  track loss; channel: the eye's pupil recognition item; record: the run's
//                  first record; value: its last record; duration: up to the end of the last
//                  record's field (fields lost inside the run count: the eye was not seen)
#pragma once
#include <KIVFileLib2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rate_grid.h"

namespace kivclient {

// A run of unrecognised samples no longer than this is a blink: blinks last about 0.1 to 0.4 s,
// so a longer run means the tracker lost the eye (it left the camera's view, a reflection, the
// head turned away) and its samples should not be read as a blink.
constexpr double kLongestBlink = 0.5;

// The kinds of event (their codes in an EventTable).
enum class EventKind : uint8_t { SegmentStart, Mark, Xdat, Lost, Video, Blink, TrackLoss, SegmentEnd };

// The kind's name as the tables write it ("segment_start", "mark", ...).
const char* KindName(EventKind kind);
// Whether the kind's value is a text (the scene video's path) rather than a number.
inline bool HasText(EventKind kind) { return kind == EventKind::Video; }

// The kind of a run of unrecognised samples of the given duration in seconds: a blink or a track
// loss (a run whose duration is not a number is a loss: nothing shows it was short).
EventKind UnrecognisedKind(double duration);

// One event as a row, for the clients that take them one by one.
struct Event {
    double onset = 0;
    double duration = 0;
    std::string kind;
    std::optional<int64_t> number;  // the value, for every kind but "video"
    std::u16string text;            // the value of a "video" event
    std::u16string channel;         // the item of a "mark" or "xdat" event, the eye's recognition item of a "blink" or "track_loss"
    LONG segment = 0;
    // The record's number ("video_field_#", or a Vistrel record's number); for "lost", the
    // record right after the loss.
    int64_t record = 0;
};

// The events of a read as columns, one entry per event in each, in the order of their onsets.
// A recording holds millions of marks and data changes, so an event is a few numbers: its kind
// and its channel are codes, and texts are kept apart for the few kinds that have one.
struct EventTable {
    static constexpr uint16_t kNoChannel = 0xFFFF;

    std::vector<double> onset;
    std::vector<double> duration;
    std::vector<EventKind> kind;
    // The number; for a kind with a text, the text's place in texts.
    std::vector<int64_t> value;
    // The place of the channel's name in channelNames, or kNoChannel.
    std::vector<uint16_t> channel;
    std::vector<LONG> segment;
    std::vector<int64_t> record;
    std::vector<std::u16string> channelNames;
    std::vector<std::u16string> texts;

    size_t Size() const { return kind.size(); }
    // The channel's name, empty for none.
    const std::u16string& ChannelOf(size_t row) const;
    // The value's text, for a kind with a text.
    const std::u16string& TextOf(size_t row) const { return texts.at(static_cast<size_t>(value[row])); }
    Event Row(size_t row) const;
};

std::vector<Event> RowsOf(const EventTable& table);

// The scene video, as GetVideoFileInfo gives it.
struct SceneVideo {
    std::u16string path;
    int64_t startRecord = 0;  // in the units of the "sample" item
};

class EventCollector {
public:
    // items: the file's item names; rate: the record rate in use; video: the scene video, if any.
    EventCollector(const std::vector<std::u16string>& items, double rate, std::optional<SceneVideo> video);

    // Each record read, in read order: its segment, its number and its values (one per item).
    void Add(LONG segment, int64_t number, const VARIANT* values);
    // The numbers of the records added, in read order.
    const std::vector<int64_t>& Numbers() const { return m_numbers; }
    // The events, with the recording times of the records read (one per record, in read order)
    // and the lost intervals of the grid of the same records.
    EventTable Finish(const std::vector<double>& times, const RateGrid& grid);

private:
    void OpenSegment(LONG segment);
    void CloseSegment();
    void CloseRun(size_t eye);
    // An event at the record of row (its index in read order); its onset comes with Finish.
    void Push(EventKind kind, int64_t value, uint16_t channel, size_t row);
    // Puts the events in the order of their keys, moving numbers only.
    void Sort(size_t readOrderEvents);

    double m_rate;
    int m_markItem = -1;
    int m_sampleItem = -1;
    uint16_t m_markChannel = EventTable::kNoChannel;
    std::vector<int> m_xdatItems;
    std::vector<uint16_t> m_xdatChannels;
    std::vector<int64_t> m_xdatValues;
    std::optional<SceneVideo> m_video;
    // The events found so far; until Finish, each one's onset column holds the index (in read
    // order) of its record.
    EventTable m_table;
    struct Span {
        size_t startEvent;  // the segment_start event
        size_t firstRow, lastRow;
    };
    std::vector<Span> m_spans;
    // Per eye that the file records, its pupil recognition item and the run of unrecognised
    // records being read; the closed runs become events in Finish, when their times are known.
    struct Eye {
        int item;
        uint16_t channel;
        bool inRun = false;
        size_t firstRow = 0, lastRow = 0;
    };
    std::vector<Eye> m_eyes;
    struct Run {
        size_t eye;
        LONG segment;
        size_t firstRow, lastRow;
    };
    std::vector<Run> m_runs;
    std::vector<int64_t> m_numbers;  // of every record read, in read order
    // The segment being read.
    bool m_inSegment = false;
    LONG m_segment = 0;
    size_t m_firstRow = 0;
};

}  // namespace kivclient
