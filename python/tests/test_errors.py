"""Failures: kivfile.Error with the library's last-error text and HRESULT, and misuse."""

import pytest

import kivfile

E_FAIL = 0x80004005


@pytest.mark.parametrize(
    "name,text,message_box",
    [
        ("missing.dat", "Cannot open the file. Make sure it exists", ""),
        ("tiny.dat", "Error: file is too short", ""),
        ("unknown.dat", "Illegal file format", ""),
        ("no_header.csv", "Incorrect file format: missing proper header line", ""),
        # The Zaltor open reports in a message box, which the package catches.
        ("zaltor_bad_offset.eyd", "", "Error: eyedat segment data offset out of range"),
    ],
)
def test_refused_files(fixture_dir, fixture, name, text, message_box):
    path = str(fixture_dir / name) if name == "missing.dat" else fixture(name)
    with pytest.raises(kivfile.Error) as caught:
        kivfile.open(path)
    error = caught.value
    assert (error.operation, error.hresult, error.text, error.message_box) == (
        "OpenFileForReading", E_FAIL, text, message_box)
    assert str(error) == f"OpenFileForReading failed: {text or message_box} (HRESULT 0x80004005)"


@pytest.mark.parametrize(
    "name,segment,text",
    [
        ("mirvex_monocular.dat", 3, "Segment number is out of bounds"),
        ("mirvex_monocular.dat", 0, "Segment number is out of bounds"),
        ("vistrel_video.csv", 2, "Illegal segment number"),
        ("zaltor_monocular.eyd", 3, "Cannot find segment"),
    ],
)
def test_a_segment_the_file_lacks(fixture, name, segment, text):
    with kivfile.open(fixture(name)) as f:
        for read in (f.to_numpy, f.records, f.to_pandas):
            with pytest.raises(kivfile.Error) as caught:
                read(segment=segment)
            assert (caught.value.operation, caught.value.hresult, caught.value.text) == (
                "GetSegmentInfo", E_FAIL, text)
        # The failure leaves the file usable.
        assert len(f.to_numpy(segment=1)[f.columns[0]]) > 0


def test_misuse(fixture):
    with pytest.raises(ValueError, match="time_format"):
        kivfile.open(fixture("vistrel_plain.csv"), time_format="newer")
    with kivfile.open(fixture("vistrel_plain.csv")) as f:
        with pytest.raises(TypeError):
            f.to_numpy(start_ms=1.5)
        with pytest.raises(ValueError, match="32-bit"):
            f.records(end_ms=2**31)
        # Another read of the same file ends an iteration that is under way.
        running = f.records()
        next(running)
        f.to_numpy()
        with pytest.raises(RuntimeError, match="read by another call"):
            next(running)
        leftover = f.records()
    with pytest.raises(ValueError, match="closed file"):
        f.to_numpy()
    with pytest.raises(ValueError, match="closed file"):
        f.header
    with pytest.raises(RuntimeError, match="closed"):
        next(leftover)
