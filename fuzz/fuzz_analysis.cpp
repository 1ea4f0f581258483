// Fuzz target: arbitrary bytes opened as a Vistrel, Mirvex or Zaltor file through the client
// layer, then its events read and its records put on the rate grid as every front end's columns
// are. Nothing may crash, read out of bounds or wrap a number, a damaged place may not fill
// memory, and the columns must have the rows that the records' places give. The last input byte chooses the format, the time
// format and the window.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "events.h"
#include "fuzz_shared.h"
#include "column_read.h"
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

// The places of the records read, put on a grid of their own, to hold the columns against.
size_t GridRowsOfPlaces(kivclient::Recording& recording, const kivclient::Window& window, bool* tooMany)
{
    kivclient::TimeBase base(recording);
    const kivclient::GridLayout layout =
        kivclient::GridLayout::For(recording.Items(), recording.CarriesField(), base.SkipItem());
    // The segments' starts (none here) change no count of rows.
    kivclient::RateGrid grid(base.Clock());
    kivclient::GridPlacer placer(layout);
    try {
        kivclient::RecordWalk walk(recording, window);
        while (walk.Next()) {
            const VARIANT* values = walk.Values();
            const int64_t skip = base.SkipItem() >= 0 ? kivclient::IntegerOf(values[base.SkipItem()]).value_or(0) : 0;
            const int64_t field = recording.CarriesField() || layout.fieldItem < 0
                                      ? walk.Number()
                                      : kivclient::IntegerOf(values[layout.fieldItem]).value_or(walk.Number());
            grid.Add(walk.Segment(), placer.Place(walk.Segment(), field, skip), 0.0);
        }
    } catch (const kivclient::Failure&) {
        // A damaged file ends the read; what was read is still put on the grid.
    }
    try {
        return grid.Sources().size();
    } catch (const std::length_error&) {
        *tooMany = true;  // too many lost rows together for the columns
        return 0;
    }
}

void Analyse(kivclient::Recording& recording, const kivclient::Window& window, bool invalid)
{
    kivclient::ReadEvents(recording, window, true);
    bool tooMany = false;
    size_t rows = GridRowsOfPlaces(recording, window, &tooMany);
    kivclient::ColumnReadOptions options;
    options.lostRows = true;
    options.invalidMissing = invalid;
    options.keep = true;
    kivclient::ColumnsRead read;
    try {
        read = kivclient::ReadColumns(recording, window, options);
    } catch (const kivclient::Failure&) {
        // Refused: too many lost rows, a lost row's number that its item cannot hold, a file
        // without a rate.
        return;
    }
    // Kept failures: a damaged record ends the walk (the grid then has every row), lost rows
    // refused end the grid before them (fewer rows).
    if (tooMany && !read.failure) Fail("more lost rows than the grid allows, and no refusal");
    if (read.failure ? (!tooMany && read.rows > rows) : read.rows != rows) Fail("the grid and the columns differ");
    if (read.times.size() != read.rows || read.lost.size() != read.rows) Fail("the times or lost flags differ in length");
    rows = read.rows;
    for (const kivclient::ItemColumn& column : read.columns) {
        const size_t size = column.vt == VT_BSTR ? column.texts.size() : column.numbers.size();
        if (column.vt != VT_EMPTY && size != rows) Fail("a grid column of the wrong length");
        if (column.missing.size() != rows) Fail("a mask of the wrong length");
    }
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
        Analyse(recording, window, (choice & 128) != 0);
    } catch (const kivclient::Failure&) {
        // The file cannot be opened, or the rate cannot place a time.
    }
    client->CloseFile();
    return 0;
}
