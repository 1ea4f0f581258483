// The rate grid row by row, for clients that write records as they read them (an export of
// rows, a BIDS physio file, a MATLAB struct): each record read goes in as its VARIANTs, and the
// rows of the fields lost right before it come out first, filled as the grid layout says, with
// the same values as the columns of RateGrid. An item that a lost row does not fill is VT_EMPTY.
#pragma once
#include <KIVFileLib2.h>

#include <vector>

#include "rate_grid.h"

namespace kivclient {

class GridRows {
public:
    explicit GridRows(GridLayout layout);
    ~GridRows();
    GridRows(const GridRows&) = delete;
    GridRows& operator=(const GridRows&) = delete;

    // The next record read: its segment, its field number ("video_field_#", or a Vistrel
    // record's "frame"), its "overtime_count" where the layout adds it (else 0) and its values,
    // one per item. Gives the number of lost rows that come before it; Row(0 ... count) then
    // holds them, and Row(count) the record itself. Throws std::length_error for more than
    // RateGrid::kMaxLostFields lost fields in one gap.
    size_t Push(LONG segment, int64_t field, int64_t skip, const VARIANT* values);
    // A row of the last Push, one VARIANT per item; the GridRows' until the next Push.
    const std::vector<VARIANT>& Row(size_t index) const { return m_rows[index]; }
    size_t Rows() const { return m_used; }

private:
    void FillLost(std::vector<VARIANT>& row, LONG segment, const VARIANT* after, int64_t k, int64_t fields);

    GridLayout m_layout;
    GridPlacer m_placer;
    bool m_started = false;
    LONG m_segment = 0;
    int64_t m_place = 0;
    std::vector<VARIANT> m_previous;        // the record before, copied
    std::vector<std::vector<VARIANT>> m_rows;  // rows of the last Push (more may be kept for reuse)
    size_t m_used = 0;
};

}  // namespace kivclient
