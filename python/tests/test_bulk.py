"""The bulk path: typed numpy columns and DataFrames, equal to what the per-record path gives."""

import numpy as np
import pandas
import pytest

import kivfile

I1, UI1, I2, UI2, I4, UI4 = "int8", "uint8", "int16", "uint16", "int32", "uint32"
R4, R8, BOOL = "float32", "float64", "bool"


def dtypes(columns):
    return {name: str(array.dtype) for name, array in columns.items()}


@pytest.mark.parametrize(
    "name,time_format,expected",
    [
        ("mirvex_monocular.dat", "old", {
            "segment": I4, "video_field_#": I4, "time": "<U12", "total_secs": R8, "pupil_recogn": BOOL,
            "CR_recogn": BOOL, "hdtrk_enabled": BOOL, "overtime_count": UI2, "mark_value": UI1, "XDAT": UI2,
            "pupil_pos_horz": I2, "pupil_pos_vert": I2, "pupil_diam": R4, "horz_gaze_coord": R4,
            "vert_gaze_coord": R4, "CR_pos_horz": R4, "CR_pos_vert": R4, "head_distance": UI4}),
        ("mirvex_binocular.dat", "new", {
            "segment": I4, "video_field_#": I4, "time_secs": R8, "left_pupil_recogn": BOOL, "left_CR_recogn": BOOL,
            "left_hdtrk_enabled": BOOL, "right_pupil_recogn": BOOL, "right_CR_recogn": BOOL,
            "right_hdtrk_enabled": BOOL, "overtime_count": UI2, "left_pupil_diam": R4, "right_pupil_diam": R4,
            "left_horz_gaze_coord": I2, "right_horz_gaze_coord": I2, "left_eye_closed": BOOL,
            "right_eye_closed": BOOL, "eye_offset": I1, "frame_counter": I4, "left_EH_horz_gaze_coord": R4,
            "right_EH_horz_gaze_coord": I4, "left_simulated": I1, "right_simulated": I1}),
        ("zaltor_binocular.ehd", "old", {
            "segment": I4, "video_field_#": I4, "time": "<U12", "total_secs": R8, "left_pupil_recogn": BOOL,
            "right_pupil_recogn": BOOL, "left_CR_recogn": BOOL, "right_CR_recogn": BOOL, "overtime_count": UI2,
            "left_EH_horz_gaze_coord": R4, "right_EH_horz_gaze_coord": R4, "left_EH_vert_gaze_coord": R4,
            "right_EH_vert_gaze_coord": R4, "left_pupil_diam": UI2, "right_pupil_diam": UI2, "left_XDAT": UI2,
            "right_XDAT": UI2, "mark_value": I1}),
        ("vistrel_video.csv", "new", {
            "sample": I4, "time_secs": R8, "frame": I4, "time_stamp": "<U11", "horz_gaze_coord": R4,
            "vert_gaze_coord": R4, "pupil_diam": R4, "pupil_pos_horz": R4, "pupil_pos_vert": R4,
            "cr_pos_horz": R4, "cr_pos_vert": R4, "pupil_recogn": BOOL, "CR_recogn": BOOL, "mouseX": R4,
            "mouseY": R4}),
    ],
)
def test_column_dtypes_follow_the_variant_types(fixture, name, time_format, expected):
    with kivfile.open(fixture(name), time_format=time_format) as f:
        assert dtypes(f.to_numpy()) == expected
        # A window without records keeps the types, taken from the file's first record.
        empty = f.to_numpy(start_ms=100000)
        assert dtypes(empty) == {k: ("<U1" if v.startswith("<U") else v) for k, v in expected.items()}
        assert {len(a) for a in empty.values()} == {0}


def test_columns_hold_the_exact_values(fixture):
    with kivfile.open(fixture("mirvex_monocular.dat")) as f:
        columns = f.to_numpy()
    assert columns["video_field_#"].tolist() == [1, 2, 3, 4, 1, 2, 5, 6, 7]
    assert columns["time"][:2].tolist() == [" 0:00:02.000", " 0:00:02.017"]
    assert columns["XDAT"].tolist() == [1000, 1001, 1002, 65535, 2000, 2001, 2004, 2005, 2006]
    assert columns["head_distance"][0] == 3000000000
    assert columns["CR_pos_vert"].tolist() == [10.5, 10.75, -11.0, 0.0, 1.0, 1.25, 1.5, 1.75, 2.0]


def python_value(array, i):
    value = array[i]
    if array.dtype.kind == "U":
        return str(value)
    return value.item()


def assert_paths_agree(f, **window):
    records = list(f.records(**window))
    columns = f.to_numpy(**window)
    assert list(columns) == f.columns
    assert {len(a) for a in columns.values()} <= {len(records)}
    arrays = list(columns.values())
    for i, record in enumerate(records):
        bulk = tuple(python_value(a, i) for a in arrays)
        assert bulk == record, f"record {i} of {window}"
        assert [type(v) for v in bulk] == [type(v) for v in record]
    return len(records)


def test_bulk_and_per_record_paths_agree_on_every_file(readable_files):
    assert readable_files
    for path in readable_files:
        for time_format in ("old", "new"):
            with kivfile.open(path, time_format=time_format) as f:
                total = assert_paths_agree(f)
                assert total == sum(s["numberDataRecords"] for s in f.segments)
                assert_paths_agree(f, segment=1)
                assert_paths_agree(f, segment=1, start_ms=100, end_ms=600)
                assert_paths_agree(f, start_ms=30)


def test_to_pandas_gives_the_columns_as_a_dataframe(fixture):
    with kivfile.open(fixture("mirvex_long.dat"), time_format="new") as f:
        frame = f.to_pandas(segment=2, start_ms=1000, end_ms=2000)
        records = list(f.records(segment=2, start_ms=1000, end_ms=2000))
        columns = f.columns
    expected = pandas.DataFrame.from_records(records, columns=columns)
    for name in columns:
        expected[name] = expected[name].astype(frame[name].dtype)
    pandas.testing.assert_frame_equal(frame, expected)
    # 1 s <= (field - 1) / 60 < 2 s: fields 61 to 120.
    assert frame["video_field_#"].iloc[0] == 61 and len(frame) == 60
    assert frame.dtypes["pupil_diam"] == np.float32


def test_vistrel_text_column_in_pandas_is_str(fixture):
    with kivfile.open(fixture("vistrel_plain.csv")) as f:
        frame = f.to_pandas()
    assert frame["time_stamp"].dtype == object
    assert frame["time_stamp"].tolist()[:3] == ["00:00:00:00", "00:00:00:03", "00:00:00:06"]
    assert len(frame) == 45 and frame["sample"].tolist() == list(range(1, 46))


def write_long_vistrel(path, lines, accented=False):
    """A Vistrel file of many lines, written here: long enough for several threads."""
    with open(path, "wb") as out:
        out.write(b"Avi TimeStamp,Frame,CR x,CR y,Pupil x,Pupil y,Pupil radius,Gaze x,Gaze y,AVI file path\n")
        for i in range(lines):
            stamp = b"00:00:%02d:%02d" % (i // 100 % 60, i % 100)
            if accented and i == lines // 2:
                stamp = b"00:00:\xe9:00"
            video = b"scene.avi" if i == 30000 else b""
            out.write(b"%s,%d,%d.25,%d.5,1.75,-2000,12.%d,%d,7e-1,%s\n" % (stamp, 100 + i, i, i % 97, i % 10, i, video))
    return path


def test_threads_give_the_one_thread_read(tmp_path):
    path = write_long_vistrel(tmp_path / "long.csv", 70000)
    with kivfile.open(path, time_format="new") as f:
        one = f.to_numpy(threads=1)
        for threads in (2, 4, None):
            many = f.to_numpy(threads=threads)
            assert list(many) == list(one)
            for name in one:
                assert many[name].dtype == one[name].dtype, name
                assert np.array_equal(many[name], one[name]), (threads, name)
        assert f.video[1] == "scene.avi"
    with pytest.raises(ValueError):
        kivfile.open(path).to_numpy(threads=0)


def test_texts_as_bytes(tmp_path, fixture):
    with kivfile.open(fixture("vistrel_plain.csv")) as f:
        texts = f.to_numpy()["time_stamp"]
        as_bytes = f.to_numpy(text_dtype="bytes")["time_stamp"]
    assert as_bytes.dtype == np.dtype("S11") and texts.dtype == np.dtype("<U11")
    assert as_bytes.astype(str).tolist() == texts.tolist()
    # A text that is not ASCII cannot be bytes of the same text.
    path = write_long_vistrel(tmp_path / "accented.csv", 10, accented=True)
    with kivfile.open(path) as f:
        assert "\u00e9" in "".join(f.to_numpy()["time_stamp"].tolist())
        with pytest.raises(ValueError, match="ASCII"):
            f.to_numpy(text_dtype="bytes")
    with pytest.raises(ValueError):
        kivfile.open(path).to_numpy(text_dtype="latin-1")


def test_ctrl_c_stops_a_long_read(tmp_path):
    import os
    import signal
    import threading

    path = write_long_vistrel(tmp_path / "longer.csv", 1500000)
    with kivfile.open(path) as f:
        # The interrupt comes while the read runs without the GIL, on one thread.
        timer = threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                f.to_numpy(threads=1)
        finally:
            timer.cancel()
        # The file reads on afterwards.
        assert len(f.to_numpy(segment=1, end_ms=1000)["sample"]) == 30
