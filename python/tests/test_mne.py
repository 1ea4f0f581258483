"""File.to_mne: the rate grid on the recording's clock as an mne.io.RawArray, the events as its
annotations, the channel types that the running MNE has."""

import datetime
import os
import sys

import numpy
import pytest

import kivfile
from kivfile import _mne

UTC = datetime.timezone.utc


def samples():
    folder = os.environ.get("KIVFILE_SAMPLES")
    assert folder, "KIVFILE_SAMPLES names the examples folder (the tests run through ctest)"
    return folder


def grid_data(f, segment, invalid="keep"):
    """The grid's numeric and boolean columns as rows of floats (booleans 1/0, missing NaN)."""
    frame = f.to_pandas(segment=segment, lost="nan", index="recording_time", invalid=invalid)
    keys = [k for k in frame.columns if frame[k].dtype.kind in "fiub" or str(frame[k].dtype) == "boolean"]
    rows = [frame[k].astype("Float64").to_numpy(dtype=float, na_value=numpy.nan) for k in keys]
    return frame, keys, numpy.vstack(rows)


def annotated(raw):
    """(onset on the recording's clock, duration, description, channels) of each annotation."""
    shift = 0.0 if raw.annotations.orig_time is not None else raw.first_time
    return [(round(a["onset"] + shift, 5), round(a["duration"], 5), a["description"], tuple(a["ch_names"]))
            for a in raw.annotations]


@pytest.mark.parametrize("name", ["lossy_mirvex.dat", "lossy_zaltor_binocular.eyd", "lossy_vistrel.csv"])
def test_one_segment_is_the_grid_on_the_recordings_clock(fixture, name):
    import mne

    with kivfile.open(fixture(name), time_format="new") as f:
        raw = f.to_mne(segment=1)
        frame, keys, data = grid_data(f, 1)
        events = f.events(segment=1)
        rate = f.rate_in_use()
    assert isinstance(raw, mne.io.RawArray) and raw.info["sfreq"] == rate
    assert raw.ch_names == keys
    # The recognition flags are channels, for MNE's blink tools.
    assert any(key.endswith("pupil_recogn") for key in raw.ch_names)
    numpy.testing.assert_array_equal(raw.get_data(), data)
    assert raw.first_time == pytest.approx(frame.index[0], abs=0.5 / rate)
    kinds = events["kind"].value_counts()
    described = [d for _, _, d, _ in annotated(raw)]
    assert described.count("BAD_lost") == kinds["lost"] > 0
    assert described.count("BAD_blink") == kinds["blink"] > 0
    assert "BAD_ACQ_SKIP" not in described


def test_blinks_lie_on_the_channels_of_their_eye_and_invalid_nan_takes_the_samples(fixture):
    with kivfile.open(fixture("validity_zaltor.ehd")) as f:
        raw = f.to_mne(segment=1, invalid="nan")
        frame, _, _ = grid_data(f, 1, invalid="nan")
    # The fixture's items are an eye-head recorder's ("EH_" gaze).
    right = ("right_pupil_recogn", "right_EH_horz_gaze_coord", "right_EH_vert_gaze_coord", "right_pupil_diam")
    left = tuple(name.replace("right_", "left_") for name in right)
    bad = [(onset, description, set(chans)) for onset, _, description, chans in annotated(raw)
           if description in ("BAD_blink", "BAD_track_loss")]
    assert [(d, c) for _, d, c in bad] == [("BAD_blink", set(left)), ("BAD_track_loss", set(right)),
                                           ("BAD_track_loss", set(left)), ("BAD_blink", set(right))]
    gaze = raw.get_data(picks=["left_EH_horz_gaze_coord"])[0]
    unseen = raw.get_data(picks=["left_pupil_recogn"])[0] == 0
    assert unseen.sum() == 3 + 40 and numpy.isnan(gaze[unseen]).all()
    assert not numpy.isnan(gaze[raw.get_data(picks=["left_pupil_recogn"])[0] == 1]).any()


def test_two_segments_keep_the_time_between_them(fixture):
    # Segment 1: 15 fields from 5.0 s (3 of them lost); segment 2: 10 from 20.0 s.
    with kivfile.open(os.path.join(samples(), "mirvex_binocular.eyd")) as f:
        raw = f.to_mne()
        parts = f.to_mne(per_segment=True)
        first, _, one = grid_data(f, 1)
        _, _, two = grid_data(f, 2)
    assert raw.info["meas_date"] == datetime.datetime(2026, 11, 4, 14, 32, 7, tzinfo=UTC)
    assert raw.first_time == 5.0 and raw.n_times == 15 * 60 + 10
    data = raw.get_data()
    numpy.testing.assert_array_equal(data[:, :15], one)
    numpy.testing.assert_array_equal(data[:, 900:], two)
    assert numpy.isnan(data[:, 15:900]).all()
    table = annotated(raw)
    assert [(o, d) for o, d, text, _ in table if text == "BAD_ACQ_SKIP"] == [(5.25, 14.75)]
    assert [o for o, _, text, _ in table if text.startswith("segment_start")] == [5.0, 20.0]
    # MNE's own functions leave the gap and the lost fields out (the blinks aside, which an MNE
    # that reads no annotation's channels would take from every channel).
    kept = [i for i, text in enumerate(raw.annotations.description) if text in ("BAD_ACQ_SKIP", "BAD_lost")]
    whole = raw.copy().set_annotations(raw.annotations[kept])
    assert whole.get_data(reject_by_annotation="omit", verbose="error").shape[1] == 15 - 3 + 10

    assert [p.first_time for p in parts] == [5.0, 20.0] and [p.n_times for p in parts] == [15, 10]
    numpy.testing.assert_array_equal(parts[1].get_data(), two)
    assert "BAD_ACQ_SKIP" not in parts[0].annotations.description
    assert [o for o, _, text, _ in annotated(parts[1]) if text == "segment_start/2"] == [20.0]


def test_a_segment_that_starts_before_the_last_ends_needs_per_segment(fixture):
    # The lossy Mirvex fixture's segments start at 2, 15 and 40 s: pretend the clock ran back.
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        events = f.events()
        original = f.to_pandas

        def clock_back(*args, **kwargs):
            frame = original(*args, **kwargs)
            if kwargs.get("segment") == 3:
                frame.index = frame.index - 39.0
            return frame

        f.to_pandas = clock_back
        with pytest.raises(ValueError, match="segment 3 starts before.*per_segment=True"):
            f.to_mne()
        assert len(f.to_mne(per_segment=True)) == 3 == events["segment"].nunique()


@pytest.mark.parametrize("kinds,values,want", [
    # Few values: each in the description. Many: the kind alone (the value goes into extras
    # where MNE has them).
    (["mark"] * 3, [1, 2, 1], ["mark/1", "mark/2", "mark/1"]),
    (["xdat"] * 17, list(range(17)), ["xdat"] * 17),
    (["xdat"] * 16 + ["mark"], list(range(16)) + [5], [f"xdat/{v}" for v in range(16)] + ["mark/5"]),
    (["lost", "blink", "track_loss", "video"], [3, 9, 40, "scene.avi"],
     ["BAD_lost", "BAD_blink", "BAD_track_loss", "video"]),
])
def test_one_description_per_kind_while_the_values_are_many(kinds, values, want):
    import pandas

    assert _mne.describe(pandas.DataFrame({"kind": kinds, "value": values})) == want


def test_a_long_xdat_run_gives_one_description(fixture):
    with kivfile.open(fixture("mirvex_long.dat")) as f:
        raw = f.to_mne(segment=1)
        changes = (f.events(segment=1)["kind"] == "xdat").sum()
    described = list(raw.annotations.description)
    assert changes > _mne.MOST_SUFFIXED_VALUES and described.count("xdat") == changes
    assert not any(d.startswith("xdat/") for d in described)


@pytest.mark.parametrize("text,want", [
    ("11/04/2026 14:32:07\r", datetime.datetime(2026, 11, 4, 14, 32, 7, tzinfo=UTC)),
    ("NOV 4, 2026  11:3:58.40", datetime.datetime(2026, 11, 4, 11, 3, 58, 400000, tzinfo=UTC)),
    ("25/04/2026 09:00:00", datetime.datetime(2026, 4, 25, 9, 0, 0, tzinfo=UTC)),
    ("13/13/2026 09:00:00", None),
    ("FOO 4, 2026  11:3:58.4", None),
    ("", None),
    ("yesterday", None),
])
def test_the_creation_time_becomes_meas_date(text, want):
    assert _mne.meas_date_of(text) == want


def test_a_file_without_a_creation_time_has_no_meas_date(fixture):
    with kivfile.open(fixture("lossy_vistrel.csv")) as f:
        assert f.header["creation_time"] == ""
        raw = f.to_mne()
        events = f.events()
    assert raw.info["meas_date"] is None
    lost = events.query("kind == 'lost'")["onset"].round(5).tolist()
    assert [o for o, _, text, _ in annotated(raw) if text == "BAD_lost"] == lost


class StubRaw:
    """What apply_channel_types uses of a Raw, for an MNE with eye-tracking channel types."""

    def __init__(self, names):
        self.ch_names = names
        self.info = {"chs": [{"loc": numpy.zeros(12)} for _ in names]}
        self.types = None

    def set_channel_types(self, mapping, verbose=None):
        self.types = mapping


BINOCULAR = ["left_pupil_recogn", "left_horz_gaze_coord", "left_vert_gaze_coord", "left_pupil_diam",
             "right_horz_gaze_coord", "right_vert_gaze_coord", "right_pupil_diam", "mark_value"]


def test_eye_tracking_channel_types_where_mne_has_them():
    raw = StubRaw(BINOCULAR)
    _mne.apply_channel_types(raw, _mne.channel_types(BINOCULAR, True))
    assert raw.types == {"left_horz_gaze_coord": "eyegaze", "left_vert_gaze_coord": "eyegaze", "left_pupil_diam": "pupil",
                         "right_horz_gaze_coord": "eyegaze", "right_vert_gaze_coord": "eyegaze",
                         "right_pupil_diam": "pupil"}
    eye_axis = {name: tuple(ch["loc"][3:5]) for name, ch in zip(BINOCULAR, raw.info["chs"])}
    assert eye_axis["left_horz_gaze_coord"] == (-1, -1) and eye_axis["left_vert_gaze_coord"] == (-1, 1)
    assert eye_axis["right_horz_gaze_coord"] == (1, -1) and eye_axis["right_pupil_diam"] == (1, 0)
    assert eye_axis["mark_value"] == (0, 0)
    # A monocular file's items name no eye: the type without an eye.
    mono = StubRaw(["horz_gaze_coord", "pupil_diam"])
    _mne.apply_channel_types(mono, _mne.channel_types(mono.ch_names, True))
    assert mono.types == {"horz_gaze_coord": "eyegaze", "pupil_diam": "pupil"}
    assert tuple(mono.info["chs"][0]["loc"][3:5]) == (0, -1)


def test_the_running_mne_decides_the_channel_types(fixture):
    import mne

    with kivfile.open(fixture("lossy_zaltor_binocular.eyd")) as f:
        types = dict(zip(f.to_mne(segment=1).ch_names, f.to_mne(segment=1).get_channel_types()))
    if _mne.eyetracking_types(mne):
        assert types["left_horz_gaze_coord"] == "eyegaze" and types["right_pupil_diam"] == "pupil"
    else:
        # Debian's MNE 1.3 has no eye-tracking types: README's set_channel_types line is the way.
        assert set(types.values()) == {"misc"}
        with pytest.raises((KeyError, ValueError)):
            mne.create_info(["g"], 60.0, "eyegaze")


def test_the_exact_rate_is_the_sampling_frequency(fixture):
    with kivfile.open(fixture("lossy_zaltor.eyd"), rate=59.94) as f:
        raw = f.to_mne(segment=3)
        rows = len(f.to_pandas(segment=3, lost="nan"))
    assert raw.info["sfreq"] == 59.94
    assert raw.n_times == rows == 25 + 2 + 5


def test_without_mne_the_error_says_what_to_install(fixture, monkeypatch):
    monkeypatch.setitem(sys.modules, "mne", None)
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        with pytest.raises(ImportError, match="python3-mne"):
            f.to_mne()
