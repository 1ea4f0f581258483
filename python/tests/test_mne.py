"""File.to_mne: the rate grid as an mne.io.RawArray, the events as its annotations."""

import os
import sys

import numpy
import pytest

import kivfile
from kivfile import _mne


def same_annotations(annotations, want):
    """MNE keeps its annotations in the order of their onsets, which it holds to the microsecond:
    compared as sorted lists, to 1e-5 s."""
    got = sorted((round(a["onset"], 5), round(a["duration"], 5), a["description"], tuple(a.get("ch_names", ())))
                 for a in annotations)
    return got == sorted((round(o, 5), round(d, 5), text, tuple(chans)) for o, d, text, chans in want)


def grid_data(f, segment):
    frame = f.to_pandas(segment=segment, lost="nan", index="recording_time")
    keys = [k for k in frame.columns if frame[k].dtype.kind in "fiu"]
    return frame, keys, numpy.vstack([frame[k].to_numpy(dtype=float, na_value=numpy.nan) for k in keys])


@pytest.mark.parametrize("name", ["lossy_mirvex.dat", "lossy_zaltor_binocular.eyd", "lossy_vistrel.csv"])
def test_one_segment_is_the_grid_with_its_events(fixture, name):
    import mne

    with kivfile.open(fixture(name), time_format="new") as f:
        raw = f.to_mne(segment=1)
        frame, keys, data = grid_data(f, 1)
        events = f.events(segment=1)
        rate = f.rate_in_use()
    assert isinstance(raw, mne.io.RawArray)
    assert raw.info["sfreq"] == rate
    assert raw.ch_names == keys
    assert set(raw.get_channel_types()) == {"misc"}
    numpy.testing.assert_array_equal(raw.get_data(), data)
    start = frame.index[0]
    want = [(event["onset"] - start, event["duration"]) + _mne.annotation_of(event)
            for event in events.to_dict("records")]
    assert same_annotations(raw.annotations, want)
    assert (raw.annotations.description == "BAD_lost").sum() == (events["kind"] == "lost").sum() > 0


def test_segments_are_joined_with_boundaries(fixture):
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        raw = f.to_mne()
        parts = [grid_data(f, s) for s in (1, 2, 3)]
        events = f.events()
    numpy.testing.assert_array_equal(raw.get_data(), numpy.hstack([data for _, _, data in parts]))
    descriptions = list(raw.annotations.description)
    assert descriptions.count("BAD boundary") == 2 and descriptions.count("EDGE boundary") == 2
    # The joins lie where a segment's grid ends; every event keeps its place within its segment.
    lengths = [len(frame) for frame, _, _ in parts]
    joins = [raw.annotations.onset[i] for i, d in enumerate(descriptions) if d == "BAD boundary"]
    assert joins == pytest.approx([lengths[0] / 60, (lengths[0] + lengths[1]) / 60])
    ours = [a for a in raw.annotations if not a["description"].endswith("boundary")]
    offsets = {1: 0.0, 2: lengths[0] / 60, 3: (lengths[0] + lengths[1]) / 60}
    starts = {s: frame.index[0] for s, (frame, _, _) in zip((1, 2, 3), parts)}
    want = [(offsets[e["segment"]] + e["onset"] - starts[e["segment"]], e["duration"]) + _mne.annotation_of(e)
            for e in events.to_dict("records")]
    assert same_annotations(ours, want)
    # The lost rows stay NaN after the join.
    assert numpy.isnan(raw.get_data(picks=["horz_gaze_coord"])).sum() == 3 + 1 + 4


def samples():
    folder = os.environ.get("KIVFILE_SAMPLES")
    assert folder, "KIVFILE_SAMPLES names the examples folder (the tests run through ctest)"
    return folder


def test_the_mirvex_sample_spans_its_recording(fixture):
    # Segment 1 holds 12 records and 3 lost fields: 15 fields, a quarter of a second at 60 Hz.
    with kivfile.open(os.path.join(samples(), "mirvex_binocular.eyd")) as f:
        raw = f.to_mne(segment=1)
        assert len(f.to_pandas(segment=1)) == 12
    assert raw.n_times == 15
    assert raw.n_times / raw.info["sfreq"] == pytest.approx(0.25)
    assert list(raw.annotations.description).count("BAD_lost") == 1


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
