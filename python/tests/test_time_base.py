"""One time base: the recording time of every record, seconds on the recording's own clock."""

import os

import numpy as np
import pytest

import kivfile


# A fixture whose time stamps are out of order on purpose (one is empty, and reads as 0).
STAMPS_OUT_OF_ORDER = {"vistrel_ragged_stamps.csv"}


def test_recording_time_on_every_sample_and_fixture(readable_files):
    for path in readable_files:
        in_order = os.path.basename(path) not in STAMPS_OUT_OF_ORDER
        with kivfile.open(path) as f:
            frame = f.to_pandas(index="recording_time")
            arrays = f.to_numpy(recording_time=True)
            times = frame.index.to_numpy()
            assert frame.index.name == "recording_time" and times.dtype == np.float64
            assert np.array_equal(arrays["recording_time"], times), path
            # The default index and the columns stay as they are.
            assert list(frame.columns) == f.columns
            plain = f.to_pandas()
            assert list(plain.index) == list(range(len(plain)))
            first = f.columns[0]
            for segment in np.unique(frame[first]) if f.items[0] == "segment" else [None]:
                within = times if segment is None else times[frame[first].to_numpy() == segment]
                assert np.all(np.diff(within) >= 0) == in_order, (path, segment)
            if "total_secs" in f.items:
                # Zaltor and Mirvex: the old time format's seconds, lost fields included.
                assert np.allclose(times, frame["total_secs"].to_numpy(), rtol=0, atol=1e-9), path
                starts = {s["segment"]: s["startTime"] for s in f.segments}
                first_rows = frame.groupby("segment").head(1)
                for (segment, field), t in zip(first_rows[["segment", "video_field_#"]].to_numpy(), first_rows.index):
                    assert t >= starts[segment]
            else:
                # Vistrel: the time stamp's seconds.
                assert np.array_equal(times, frame["time_secs"].to_numpy().astype(np.float64)), path


def test_recording_time_in_a_window_counts_the_fields_lost_before_it(fixture):
    # The Zaltor fixture numbers its records by their place and loses fields in segment 2.
    with kivfile.open(fixture("zaltor_monocular.eyd")) as f:
        whole = f.to_pandas(index="recording_time", segment=2)
        late = f.to_pandas(index="recording_time", segment=2, start_ms=400)
        assert len(late) and np.allclose(late.index, late["total_secs"], atol=1e-9)
        assert np.allclose(whole.index[-len(late):], late.index)


def test_recording_time_follows_the_exact_rate(fixture):
    with kivfile.open(fixture("mirvex_monocular.dat"), time_format="new", rate=30) as f:
        arrays = f.to_numpy(segment=1, recording_time=True)
        start = f.segments[0]["startTime"]
        assert arrays["recording_time"].tolist() == [start + t for t in arrays["time_secs"].tolist()]


def test_recording_time_of_an_empty_window(fixture):
    with kivfile.open(fixture("vistrel_plain.csv")) as f:
        assert f.to_numpy(start_ms=100, end_ms=100, recording_time=True)["recording_time"].dtype == np.float64
        assert len(f.to_pandas(start_ms=100, end_ms=100, index="recording_time")) == 0
    with pytest.raises(ValueError, match="index"):
        with kivfile.open(fixture("vistrel_plain.csv")) as f:
            f.to_pandas(index="time")
