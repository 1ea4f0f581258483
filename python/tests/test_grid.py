"""The rate grid (lost="nan") and the invalid samples (invalid="nan") on recordings whose losses,
frame jumps and unrecognised pupils the fixture writers planned."""

import numpy
import pandas
import pytest

import kivfile

# Per lossy fixture: the losses as (segment, record after which (0-based), fields), the records
# of each segment, and the item that places a record on the grid.
PLANS = {
    "lossy_zaltor.eyd": ([(1, 6, 3), (3, 4, 2), (3, 15, 5)], [20, 12, 25]),
    "lossy_zaltor_binocular.eyd": ([(1, 6, 3), (3, 4, 2), (3, 15, 5)], [20, 12, 25]),
    "lossy_mirvex.dat": ([(1, 5, 3), (3, 3, 1), (3, 12, 4)], [15, 10, 18]),
    "lossy_vistrel.csv": ([(1, 4, 2), (1, 17, 3)], [38]),
}
RATES = {"lossy_zaltor.eyd": 60, "lossy_zaltor_binocular.eyd": 60, "lossy_mirvex.dat": 60, "lossy_vistrel.csv": 30}


def planned_rows(name):
    """Per grid row: (segment, index of the stored record in its segment or None for a lost field)."""
    losses, counts = PLANS[name]
    rows = []
    for segment, count in enumerate(counts, start=1):
        for i in range(count):
            rows.append((segment, i))
            for s, after, fields in losses:
                if s == segment and after == i:
                    rows.extend([(segment, None)] * fields)
    return rows


def lost_mask(name):
    return numpy.array([index is None for _, index in planned_rows(name)])


def stored_values(series):
    """A column's values as Python objects, missing ones as None, for comparing across dtypes."""
    return [None if pandas.isna(v) else (v.item() if hasattr(v, "item") else v) for v in series.astype(object)]


@pytest.mark.parametrize("name", sorted(PLANS))
@pytest.mark.parametrize("time_format", ["old", "new"])
def test_the_grid_has_a_row_per_field_and_keeps_the_stored_rows(fixture, name, time_format):
    with kivfile.open(fixture(name), time_format=time_format) as f:
        stored = f.to_pandas()
        grid = f.to_pandas(lost="nan")
    lost = lost_mask(name)
    assert len(grid) == len(lost) == len(stored) + sum(fields for _, _, fields in PLANS[name][0])
    assert list(grid.columns) == list(stored.columns)
    kept = grid[~lost].reset_index(drop=True)
    for key in stored.columns:
        assert stored_values(kept[key]) == stored_values(stored[key]), key
    # Lost rows hold no value but in the items that place them and their times; a Zaltor record's
    # number, and the "time_secs" taken from it, count records, which a lost field is not.
    filled = {"segment", "video_field_#", "time", "total_secs", "time_secs", "sample", "frame", "time_stamp"}
    if name.startswith("lossy_zaltor"):
        filled -= {"video_field_#", "time_secs"}
    for key in stored.columns:
        missing = grid[key].isna().to_numpy()
        assert (missing == (lost & (key not in filled))).all(), key


def test_lost_rows_of_a_mirvex_file_carry_their_field_and_times(fixture):
    with kivfile.open(fixture("lossy_mirvex.dat"), time_format="new") as f:
        new = f.to_pandas(lost="nan")
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        old = f.to_pandas(lost="nan", index="recording_time")
        starts = {s["segment"]: s["startTime"] for s in f.segments}
    # Every segment's fields run on without a gap, from 1.
    for segment, rows in new.groupby("segment"):
        fields = rows["video_field_#"].to_numpy()
        assert (fields == numpy.arange(1, len(fields) + 1)).all(), segment
    # The times of every row, lost ones too, by the reader's own formula (to the last bit).
    fields = new["video_field_#"].to_numpy(dtype=float)
    numpy.testing.assert_array_equal(new["time_secs"], (fields - 1) / 60)
    expected = [starts[s] + (field - 1) / 60 for s, field in zip(old["segment"], old["video_field_#"])]
    numpy.testing.assert_array_equal(old["total_secs"], expected)
    numpy.testing.assert_array_equal(old.index.to_numpy(), expected)
    lost = lost_mask("lossy_mirvex.dat")
    # The time text of a lost row is the one of its total_secs.
    assert old["time"].to_numpy()[lost].tolist() == [f"{int(t // 3600):2d}:{int(t % 3600 // 60):02d}:{t % 60:06.3f}"
                                                     for t in old["total_secs"].to_numpy()[lost]]
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        as_bytes = f.to_numpy(lost="nan", text_dtype="bytes")["time"]
    assert as_bytes.dtype.kind == "S" and as_bytes.astype(str).tolist() == old["time"].tolist()
    # Integer and boolean items are pandas' nullable dtypes, missing on the lost rows only.
    assert str(new["mark_value"].dtype) in ("Int8", "UInt8") and str(new["pupil_recogn"].dtype) == "boolean"
    assert (new["XDAT"].isna().to_numpy() == lost).all()


def test_a_zaltor_lost_row_has_no_record_number_but_its_recording_time(fixture):
    with kivfile.open(fixture("lossy_zaltor.eyd")) as f:
        grid = f.to_pandas(lost="nan", index="recording_time")
        starts = {s["segment"]: s["startTime"] for s in f.segments}
    lost = lost_mask("lossy_zaltor.eyd")
    assert (grid["video_field_#"].isna().to_numpy() == lost).all()
    # Rows lie one field apart within each segment, lost ones included, at the times that the
    # reader gives a record there (to the last bit).
    for segment, rows in grid.groupby("segment"):
        expected = starts[segment] + numpy.arange(len(rows)) / 60
        numpy.testing.assert_array_equal(rows.index.to_numpy(), expected)
        numpy.testing.assert_array_equal(rows["total_secs"], expected)


def test_a_zaltor_window_after_a_loss_gives_the_rows_of_the_whole_segment(fixture):
    """Segment 3 from record 7 (two fields lost before record 5, five before record 16): the
    window's grid is the tail of the segment's, to the last bit."""
    for time_format in ("old", "new"):
        with kivfile.open(fixture("lossy_zaltor.eyd"), time_format=time_format) as f:
            whole = f.to_pandas(segment=3, lost="nan", index="recording_time")
            window = f.to_pandas(segment=3, start_ms=100, lost="nan", index="recording_time")
        first = numpy.flatnonzero(whole["video_field_#"].to_numpy(dtype=float, na_value=numpy.nan) == 7)[0]
        tail = whole.iloc[first:]
        numpy.testing.assert_array_equal(window.index.to_numpy(), tail.index.to_numpy())
        time_key = "total_secs" if time_format == "old" else "time_secs"
        numpy.testing.assert_array_equal(window[time_key].to_numpy(dtype=float, na_value=numpy.nan),
                                         tail[time_key].to_numpy(dtype=float, na_value=numpy.nan))


def test_a_vistrel_frame_jump_gives_rows_for_the_missing_frames(fixture):
    with kivfile.open(fixture("lossy_vistrel.csv")) as f:
        grid = f.to_pandas(lost="nan")
        masked = f.to_numpy(lost="nan")
    assert grid["frame"].tolist() == list(range(100, 143))
    assert grid["sample"].tolist() == list(range(1, 44))
    lost = grid["frame"].isin([105, 106, 120, 121, 122]).to_numpy(dtype=bool)
    assert (lost == lost_mask("lossy_vistrel.csv")).all()
    # A time stamp of the time between the neighbours' stamps, to the hundredth, and its seconds
    # as the reader gives them for a stamp. Frame 104 has 0.13 s and frame 107 0.23 s; frame 119
    # 0.63 s and frame 123 0.76 s.
    stamps = grid.loc[lost, "time_stamp"].tolist()
    assert stamps == ["00:00:00:16", "00:00:00:20", "00:00:00:66", "00:00:00:70", "00:00:00:73"]
    assert grid.loc[lost, "time_secs"].tolist() == [0.16, 0.2, 0.66, 0.7, 0.73]
    for stamp, seconds in zip(stamps, grid.loc[lost, "time_secs"]):
        hours, minutes, whole, hundredths = (int(part) for part in stamp.split(":"))
        assert seconds == hundredths / 100 + (hours * 3600.0 + minutes * 60.0 + whole)
    assert (grid["horz_gaze_coord"].isna().to_numpy() == lost).all()
    # to_numpy: float columns with NaN, the others numpy.ma arrays masked on the lost rows.
    assert isinstance(masked["pupil_recogn"], numpy.ma.MaskedArray)
    assert (masked["pupil_recogn"].mask == lost).all()
    assert (masked["frame"].mask == numpy.zeros(len(lost), bool)).all()
    assert not isinstance(masked["pupil_diam"], numpy.ma.MaskedArray)
    assert numpy.isnan(masked["pupil_diam"][lost]).all()


@pytest.mark.parametrize(
    "name, recognition, covered",
    [
        ("lossy_zaltor.eyd", "pupil_recogn", ["horz_gaze_coord", "vert_gaze_coord", "pupil_diam"]),
        ("lossy_zaltor_binocular.eyd", "left_pupil_recogn",
         ["left_horz_gaze_coord", "left_vert_gaze_coord", "left_pupil_diam"]),
        ("lossy_zaltor_binocular.eyd", "right_pupil_recogn",
         ["right_horz_gaze_coord", "right_vert_gaze_coord", "right_pupil_diam"]),
        ("lossy_mirvex.dat", "pupil_recogn",
         ["pupil_pos_horz", "pupil_pos_vert", "pupil_diam", "horz_gaze_coord", "vert_gaze_coord"]),
        ("lossy_vistrel.csv", "pupil_recogn",
         ["horz_gaze_coord", "vert_gaze_coord", "pupil_diam", "pupil_pos_horz", "pupil_pos_vert"]),
    ],
)
def test_invalid_nan_takes_the_gaze_and_pupil_of_an_eye_whose_pupil_was_not_recognised(fixture, name, recognition,
                                                                                       covered):
    with kivfile.open(fixture(name)) as f:
        stored = f.to_pandas()
        cleaned = f.to_pandas(invalid="nan")
        both = f.to_pandas(invalid="nan", lost="nan")
    bad = ~stored[recognition].to_numpy(dtype=bool)
    assert bad.any()
    for key in covered:
        assert (cleaned[key].isna().to_numpy() == bad).all(), key
        assert stored_values(cleaned[key][~bad]) == stored_values(stored[key][~bad]), key
    cover = kivfile._kivfile.recognition_cover(list(stored.columns))
    for key in [k for k, c in zip(stored.columns, cover) if c < 0]:
        assert stored_values(cleaned[key]) == stored_values(stored[key]), key
    lost = lost_mask(name)
    for key in covered:
        assert (both[key].isna().to_numpy()[~lost] == bad).all() and both[key].isna().to_numpy()[lost].all(), key


def test_an_unrecognised_pupil_of_the_zaltor_sample(fixture):
    import os

    with kivfile.open(os.path.join(os.environ["KIVFILE_SAMPLES"], "zaltor_monocular.eyd")) as f:
        stored = f.to_pandas(segment=1)
        cleaned = f.to_pandas(segment=1, invalid="nan")
    row = stored.index[stored["video_field_#"] == 13][0]
    assert stored.loc[row, "pupil_diam"] == 0 and not stored.loc[row, "pupil_recogn"]
    assert cleaned.loc[row, ["horz_gaze_coord", "vert_gaze_coord", "pupil_diam"]].isna().all()
    assert cleaned.loc[row, "XDAT"] == stored.loc[row, "XDAT"]


def test_the_cover_of_the_recognition_items():
    cover = kivfile._kivfile.recognition_cover
    items = ["segment", "pupil_recogn", "CR_recogn", "horz_gaze_coord", "EH_gaze_length", "pupil_diam", "CR_pos_horz",
             "L_GAZE_X", "XDAT"]
    assert cover(items) == [-1, -1, -1, 1, 1, 1, -1, -1, -1]
    both = ["left_pupil_recogn", "right_pupil_recogn", "left_horz_gaze_coord", "right_pupil_diam", "Vergence"]
    assert cover(both) == [-1, -1, 0, 1, -1]


def test_the_options_are_checked(fixture):
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        with pytest.raises(ValueError, match='lost must be "drop" or "nan"'):
            f.to_pandas(lost="fill")
        with pytest.raises(ValueError, match='invalid must be "keep" or "nan"'):
            f.to_numpy(invalid="drop")
        with pytest.raises(ValueError, match='lost must be "drop" or "nan"'):
            f.records(lost=None)


def test_records_on_the_grid(fixture):
    with kivfile.open(fixture("lossy_mirvex.dat"), time_format="new") as f:
        rows = list(f.records(lost="nan", invalid="nan"))
        frame = f.to_pandas(lost="nan", invalid="nan")
    assert len(rows) == len(frame)
    for row, expected in zip(rows, frame.itertuples(index=False)):
        assert [None if (isinstance(v, float) and numpy.isnan(v)) else v for v in row] == stored_values(
            pandas.Series(list(expected), dtype=object))


# Lost rows that cannot be given: (file, the record before the loss, what the reason says).
REFUSED_GRIDS = [
    # The frames 2147483647 (held there), -2000, 1042: "sample" would count past what I4 holds.
    ("vistrel_sample_beyond_i4.csv", 2, "would give item 'sample' the value 2147483648, which its type I4 cannot hold"),
    ("vistrel_lost_beyond_limit.csv", 1, "more than 4194304, too many to give rows"),
]
READS = {
    "to_numpy": lambda f, **options: f.to_numpy(**options),
    "to_pandas": lambda f, **options: f.to_pandas(**options),
    "records": lambda f, **options: list(f.records(**options)),
}


@pytest.mark.parametrize("read", sorted(READS))
@pytest.mark.parametrize("name, record, reason", REFUSED_GRIDS)
def test_lost_rows_that_cannot_be_given_are_damage_naming_the_place(far_jump, name, record, reason, read):
    path = far_jump(name)
    with kivfile.open(path) as f:
        assert len(READS[read](f)) > 0  # as stored, the file reads
        with pytest.raises(kivfile.DamagedFileError) as raised:
            READS[read](f, lost="nan")
        error = raised.value
        assert (error.path, error.segment, error.record) == (path, 1, record)
        assert reason in error.reason and path in str(error)
        # errors="keep": the rows up to the record before the loss, and the refusal as a warning.
        with pytest.warns(kivfile.DamagedFileWarning, match="too many|cannot hold") as caught:
            kept = READS[read](f, lost="nan", errors="keep")
        assert caught[0].message.error.record == record
        assert len(kept if read != "to_numpy" else kept["sample"]) == record


def test_the_most_lost_rows_the_grid_gives(far_jump):
    with kivfile.open(far_jump("vistrel_lost_at_limit.csv")) as f:
        frame = f.to_numpy(lost="nan")
    assert frame["frame"][-1] == 2 ** 22 + 2 and len(frame["frame"]) == 2 ** 22 + 2
    assert frame["sample"].mask.sum() == 0 and numpy.isnan(frame["horz_gaze_coord"]).sum() == 2 ** 22
