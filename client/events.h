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

// The kind of a run of unrecognised samples of the given duration in seconds: "blink" or
// "track_loss" (a run whose duration is not a number is a loss: nothing shows it was short).
const char* UnrecognisedKind(double duration);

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
    // The events, with the recording times of the records read (one per record, in read order)
    // and the lost intervals of the grid of the same records.
    std::vector<Event> Finish(const std::vector<double>& times, const RateGrid& grid);

private:
    void CloseSegment();
    void CloseRun(size_t eye);
    void Push(const char* kind, std::optional<int64_t> value, std::u16string channel, std::u16string text);

    double m_rate;
    int m_markItem = -1;
    int m_sampleItem = -1;
    std::vector<int> m_xdatItems;
    std::vector<std::u16string> m_xdatNames;
    std::vector<int64_t> m_xdatValues;
    std::optional<SceneVideo> m_video;
    // The events found so far, each at the index (in read order) of its record; the onsets come
    // with Finish.
    std::vector<Event> m_events;
    std::vector<size_t> m_rows;
    struct Span {
        size_t startEvent;  // the segment_start event
        size_t firstRow, lastRow;
    };
    std::vector<Span> m_spans;
    // Per eye that the file records, its pupil recognition item and the run of unrecognised
    // records being read; the closed runs become events in Finish, when their times are known.
    struct Eye {
        int item;
        std::u16string name;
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
