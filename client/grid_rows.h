// The rate grid row by row, for clients that write records as they read them (an export of
// rows, a BIDS physio file, a MATLAB struct): each record read goes in as its VARIANTs, and the
// rows of the fields lost right before it come out first, filled as the grid layout says, with
// the same values as the columns of RateGrid. An item that a lost row does not fill is VT_EMPTY.
#pragma once
#include <KIVFileLib2.h>

#include <vector>

#include "rate_grid.h"
#include "record_window.h"

namespace kivclient {

class GridRows {
public:
    // base: the time base of the read, which gives the rates and each segment's start for the
    // times of the lost rows; it must outlive the GridRows. A Zaltor read that begins after a
    // segment's first record asks base for that record's time (Next) before pushing it, so that
    // the fields lost before it count.
    GridRows(GridLayout layout, TimeBase& base);
    ~GridRows();
    GridRows(const GridRows&) = delete;
    GridRows& operator=(const GridRows&) = delete;

    // The next record read: its segment, its field number ("video_field_#", or a Vistrel
    // record's "frame"), its "overtime_count" where the layout adds it (else 0) and its values,
    // one per item. Gives the number of lost rows that come before it: Row(0) to Row(count - 1)
    // are they, and Row(count) is the record itself. Throws std::length_error for more than
    // RateGrid::kMaxLostFields lost fields in one gap, Failure where a segment's start cannot be
    // read.
    size_t Push(LONG segment, int64_t field, int64_t skip, const VARIANT* values);
    // Row index of the last Push (0 to Rows() - 1), one VARIANT per item, made when asked for
    // (a long loss costs no memory); the GridRows' until the next call.
    const std::vector<VARIANT>& Row(size_t index);
    size_t Rows() const { return static_cast<size_t>(m_lost) + 1; }

private:
    GridLayout m_layout;
    TimeBase& m_base;
    GridClock m_clock;
    GridPlacer m_placer;
    bool m_started = false;
    LONG m_segment = 0;
    int64_t m_place = 0;
    int64_t m_lost = 0;
    std::vector<VARIANT> m_previous;  // the record before the last one pushed
    std::vector<VARIANT> m_current;   // the last one pushed
    std::vector<VARIANT> m_row;       // the lost row last made
};

}  // namespace kivclient
