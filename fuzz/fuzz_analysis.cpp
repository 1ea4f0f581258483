// Fuzz target: arbitrary bytes opened as a Vistrel, Mirvex or Zaltor file through the client
// layer, then its events read and its records put on the rate grid both ways, by columns and
// row by row. Nothing may crash or read out of bounds, a damaged place may not fill memory, and
// the two grids must agree on their rows. The last input byte chooses the format, the time
// format and the window.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "events.h"
#include "fuzz_shared.h"
#include "grid_rows.h"
#include "kiv_client.h"
#include "rate_grid.h"
#include "record_window.h"
#include "recording.h"
#include "recording_events.h"

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void Analyse(kivclient::Recording& recording, const kivclient::Window& window)
{
    kivclient::ReadEvents(recording, window, true);
    kivclient::TimeBase base(recording);
    const kivclient::GridLayout layout =
        kivclient::GridLayout::For(recording.Items(), recording.CarriesField(), base.SkipItem());
    kivclient::GridRows rows(layout, base);
    // The segments' starts (none here) change no count of rows.
    kivclient::RateGrid grid(base.Clock());
    kivclient::GridPlacer placer(layout);
    size_t rowCount = 0;
    bool tooMany = false;
    try {
        kivclient::RecordWalk walk(recording, window);
        while (walk.Next()) {
            const VARIANT* values = walk.Values();
            const int64_t skip = base.SkipItem() >= 0 ? kivclient::IntegerOf(values[base.SkipItem()]).value_or(0) : 0;
            const int64_t field = recording.CarriesField() || layout.fieldItem < 0
                                      ? walk.Number()
                                      : kivclient::IntegerOf(values[layout.fieldItem]).value_or(walk.Number());
            grid.Add(walk.Segment(), placer.Place(walk.Segment(), field, skip), 0.0);
            try {
                const size_t lost = rows.Push(walk.Segment(), field, skip, values);
                // The rows are made a row at a time: the first of a long loss, its last and the record.
                for (size_t r = 0; r <= lost; r = (r == 1000 && lost > 1001) ? lost - 1 : r + 1) {
                    if (rows.Row(r).size() != recording.Items().size()) Fail("a grid row of the wrong length");
                }
                rowCount += lost + 1;
            } catch (const std::length_error&) {
                tooMany = true;
            }
            if (grid.StoredRows() >= 20000) break;
        }
    } catch (const kivclient::Failure&) {
        // A damaged file ends the read; what was read is still put on the grid.
    }
    if (tooMany) return;
    std::vector<int64_t> sources;
    try {
        sources = grid.Sources();
    } catch (const std::length_error&) {
        return;  // gaps that each give rows, too many together for the columns
    }
    if (sources.size() != rowCount) Fail("the grid by rows and by columns differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t choice = data[size - 1];
    const bool vistrel = (choice & 1) != 0;
    const std::string path = WriteInputFile("analysis", data, size - 1, vistrel ? ".csv" : ".dat");
    if (path.empty()) return 0;

    KivClient client;
    kivclient::OpenOptions options;
    options.newTimeFormat = (choice & 2) != 0;
    if (choice & 4) options.rate = 59.94;
    kivclient::Window window;
    if (choice & 8) window.segment = 1 + ((choice >> 4) & 1);
    if (choice & 32) window.startMs = 30;
    if (choice & 64) window.endMs = 400;
    try {
        kivclient::Recording recording(client.get(), Utf16(path), options);
        Analyse(recording, window);
    } catch (const kivclient::Failure&) {
        // The file cannot be opened, or the rate cannot place a time.
    }
    client->CloseFile();
    return 0;
}
