"""The events table (File.events and `kivfile events`) against the marks, external data changes,
losses and segments that the fixture writers planned."""

import io
import json
import math
import os
import subprocess

import pandas
import pytest

import kivfile

from test_grid import PLANS, RATES

COLUMNS = ["onset", "duration", "kind", "value", "channel", "segment", "record"]


def planned_events(name, frame):
    """The events a lossy fixture holds, from its plan; onsets from the records' recording times
    (frame: to_pandas(index="recording_time") of the file)."""
    losses, counts = PLANS[name]
    rate = RATES[name]
    times = frame.index.to_numpy()
    # The records' numbers: their video fields, or a Vistrel record's place among the records.
    numbers = frame["video_field_#"].tolist() if "video_field_#" in frame else list(range(1, len(frame) + 1))
    events = []
    row = 0
    for segment, count in enumerate(counts, start=1):
        first, last = row, row + count - 1
        events.append(("segment_start", segment, numbers[first], segment, None, times[first],
                       times[last] - times[first] + 1 / rate))
        events.append(("segment_end", segment, numbers[last], segment, None, times[last], 0.0))
        for i in range(count):
            at = row + i
            if name.startswith("lossy_zaltor"):
                if i % 7 == 3:
                    events.append(("mark", segment, numbers[at], i + 1, "mark_value", times[at], 0.0))
                left = "left_XDAT" if "binocular" in name else "XDAT"
                if i % 10 == 0:
                    events.append(("xdat", segment, numbers[at], 10 * segment + i // 10, left, times[at], 0.0))
                if "binocular" in name and i % 5 == 0:
                    events.append(("xdat", segment, numbers[at], 50 + i // 5, "right_XDAT", times[at], 0.0))
            elif name.startswith("lossy_mirvex"):
                if i % 7 == 3:
                    events.append(("mark", segment, numbers[at], i + 1, "mark_value", times[at], 0.0))
                if i % 4 == 0:
                    events.append(("xdat", segment, numbers[at], 100 * segment + i // 4, "XDAT", times[at], 0.0))
            elif i == 2:
                events.append(("video", segment, numbers[at], "scene_0007.avi", None, times[at], 0.0))
            # The samples the writers planned without a recognised pupil, each alone: blinks of
            # one field.
            for eye, unseen in unrecognised(name, i, frame, at):
                events.append(("blink", segment, numbers[at], numbers[at], eye, times[at], 1 / rate))
        for s, after, fields in losses:
            if s == segment:
                onset = times[row + after] + (times[row + after + 1] - times[row + after]) / (fields + 1)
                if name.startswith("lossy_vistrel"):
                    onset = math.floor(onset * 100 + 0.5) / 100  # the time stamp of a frame, in hundredths
                events.append(("lost", segment, numbers[row + after + 1], fields, None, onset, fields / rate))
        row += count
    return events


def unrecognised(name, i, frame, at):
    """The eyes (recognition items) whose pupil the lossy fixture writers leave out in record i of a
    segment (at: the record's row in the file)."""
    if name.startswith("lossy_zaltor"):
        both = "binocular" in name
        left = [("left_pupil_recogn" if both else "pupil_recogn", i % 6 == 5)]
        right = [("right_pupil_recogn", i % 4 == 3)] if both else []
        return [(eye, True) for eye, unseen in left + right if unseen]
    if name.startswith("lossy_mirvex"):
        return [("pupil_recogn", True)] if i % 6 == 5 else []
    # Vistrel: every eighth frame of the writer's run from frame 100 has no pupil.
    return [("pupil_recogn", True)] if frame["frame"].iloc[at] % 8 == 3 else []


def as_tuples(events):
    out = []
    for e in events.to_dict("records"):
        channel = None if pandas.isna(e["channel"]) else e["channel"]
        out.append((e["kind"], e["segment"], e["record"], e["value"], channel, e["onset"], e["duration"]))
    return out


def ordered(events):
    rank = {"segment_start": 0, "segment_end": 2}
    return sorted(events, key=lambda e: (e[1], round(e[5], 9), rank.get(e[0], 1), e[0], str(e[4]), str(e[3])))


@pytest.mark.parametrize("name", sorted(PLANS))
def test_events_of_the_lossy_recordings(fixture, name):
    with kivfile.open(fixture(name)) as f:
        frame = f.to_pandas(index="recording_time")
        events = f.events()
    assert list(events.columns) == COLUMNS
    got = ordered(as_tuples(events))
    want = ordered(planned_events(name, frame))
    assert [e[:5] for e in got] == [e[:5] for e in want]
    for g, w in zip(got, want):
        assert g[5] == pytest.approx(w[5], abs=1e-9) and g[6] == pytest.approx(w[6], abs=1e-9), g
    # The table comes segment by segment, in the order of the onsets within each.
    assert events["segment"].is_monotonic_increasing
    for _, rows in events.groupby("segment"):
        assert rows["onset"].is_monotonic_increasing


def test_events_of_one_segment(fixture):
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        every = f.events()
        third = f.events(segment=3)
    assert third.reset_index(drop=True).equals(every[every["segment"] == 3].reset_index(drop=True))
    assert third["kind"].value_counts()["lost"] == 2


def test_lost_intervals_match_the_grid(fixture):
    with kivfile.open(fixture("lossy_zaltor.eyd")) as f:
        grid = f.to_pandas(lost="nan", index="recording_time")
        lost = f.events().query("kind == 'lost'")
    missing = grid["horz_gaze_coord"].isna().to_numpy()
    times = grid.index.to_numpy()
    # Each interval starts at its first lost row and lasts its rows' fields.
    starts = [i for i in range(len(missing)) if missing[i] and (i == 0 or not missing[i - 1])]
    assert lost["onset"].tolist() == pytest.approx([times[i] for i in starts])
    assert (lost["duration"] * 60).round(9).tolist() == [3, 2, 5]


def cli():
    path = os.environ.get("KIVFILE_CLI")
    assert path, "KIVFILE_CLI names the kivfile program (the tests run through ctest)"
    return path


@pytest.mark.parametrize("name", sorted(PLANS))
def test_the_cli_writes_the_same_events(fixture, name):
    with kivfile.open(fixture(name)) as f:
        events = f.events()
    csv = subprocess.run([cli(), "events", fixture(name)], check=True, capture_output=True).stdout.decode()
    table = pandas.read_csv(io.StringIO(csv), keep_default_na=False, float_precision="round_trip")
    assert list(table.columns) == COLUMNS
    assert table["kind"].tolist() == events["kind"].tolist()
    assert table["onset"].tolist() == pytest.approx(events["onset"].tolist(), abs=0)
    assert table["duration"].tolist() == pytest.approx(events["duration"].tolist(), abs=0)
    assert [str(v) for v in table["value"]] == [str(v) for v in events["value"]]
    assert table["channel"].tolist() == ["" if pandas.isna(c) else c for c in events["channel"]]
    assert table["segment"].tolist() == events["segment"].tolist()
    assert table["record"].tolist() == events["record"].tolist()

    lines = subprocess.run([cli(), "events", fixture(name), "--format", "jsonl"], check=True,
                           capture_output=True).stdout.decode().splitlines()
    objects = [json.loads(line) for line in lines]
    assert [o["kind"] for o in objects] == events["kind"].tolist()
    assert [o["value"] for o in objects] == events["value"].tolist()
    assert [o["channel"] for o in objects] == [None if pandas.isna(c) else c for c in events["channel"]]

    tsv = subprocess.run([cli(), "events", fixture(name), "--format", "tsv"], check=True,
                         capture_output=True).stdout.decode()
    assert tsv.splitlines()[0].split("\t") == COLUMNS
    assert len(tsv.splitlines()) == len(events) + 1


def test_the_cli_events_of_a_damaged_file_keep_what_was_read(fixture):
    run = subprocess.run([cli(), "events", fixture("damaged_mirvex.dat")], capture_output=True)
    assert run.returncode == 4
    assert b"damaged_mirvex.dat" in run.stderr and b"segment 2" in run.stderr
    assert run.stdout.decode().splitlines()[0] == ",".join(COLUMNS)


# The runs that validity_zaltor.ehd plans (see make_fixtures.cpp), as (kind, segment, eye, first
# record, last record, first record's row, fields from the first record's to the end of the
# last's). At 60 Hz the longest blink is 30 fields.
VALIDITY_RUNS = [
    ("blink", 1, "left_pupil_recogn", 11, 13, 10, 3),
    ("track_loss", 1, "right_pupil_recogn", 21, 50, 20, 33),  # 30 records and the 3 fields lost among them
    ("track_loss", 1, "left_pupil_recogn", 41, 80, 40, 43),
    ("blink", 1, "right_pupil_recogn", 101, 120, 100, 20),  # up to the segment's end
    ("blink", 2, "right_pupil_recogn", 1, 30, 120, 30),  # from the segment's start, exactly the longest
]


def test_unrecognised_runs_are_blinks_or_track_losses_by_their_duration(fixture):
    with kivfile.open(fixture("validity_zaltor.ehd")) as f:
        times = f.to_pandas(index="recording_time").index.to_numpy()
        events = f.events()
    runs = events[events["kind"].isin(["blink", "track_loss"])]
    got = [(e["kind"], e["segment"], e["channel"], e["record"], e["value"]) for e in runs.to_dict("records")]
    assert got == [run[:5] for run in VALIDITY_RUNS]
    assert runs["onset"].tolist() == pytest.approx([times[run[5]] for run in VALIDITY_RUNS], abs=1e-9)
    assert (runs["duration"] * 60).tolist() == pytest.approx([run[6] for run in VALIDITY_RUNS], abs=1e-9)
    # A run ends with its segment: the right eye's last run of segment 1 and its first of
    # segment 2 are two events, though no recognised record lies between them.
    assert runs.query("channel == 'right_pupil_recogn'")["segment"].tolist() == [1, 1, 2]


def test_a_window_cuts_a_run_at_its_edges(fixture):
    """A window that starts inside a run measures the part of it that was read: the eye's state
    before the window is not known to the read."""
    with kivfile.open(fixture("validity_zaltor.ehd")) as f:
        # From record 61 (t = 1 s: a Zaltor record's time counts records) to the left run's end.
        runs = f.events(segment=1, start_ms=1000).query("kind in ['blink', 'track_loss']")
    left = runs.query("channel == 'left_pupil_recogn'").iloc[0]
    assert (left["kind"], left["record"], left["value"]) == ("blink", 61, 80)
    assert left["duration"] * 60 == pytest.approx(20, abs=1e-9)
