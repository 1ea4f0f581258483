"""Failures: kivfile.Error with the file, the call, the place, the HRESULT and the reason; the
subclasses that are also the built-in OS errors; partial reads with errors="keep"; misuse."""

import os
import subprocess
import sys
import warnings

import pytest

import kivfile

E_FAIL = 0x80004005


def open_error(path):
    with pytest.raises(kivfile.Error) as caught:
        kivfile.open(path)
    return caught.value


@pytest.mark.parametrize(
    "name,reason,kind",
    [
        ("tiny.dat", "Error: file is too short", kivfile.Error),
        ("unknown.dat", "Illegal file format", kivfile.Error),
        ("no_header.csv", "Incorrect file format: missing proper header line", kivfile.Error),
        # The Zaltor open reports in a message box, which the package catches.
        ("zaltor_bad_offset.eyd", "Error: eyedat segment data offset out of range", kivfile.Error),
        # Neither a text nor a message box: the reason names the step.
        ("zaltor_out_of_sync.eyd", "opening the file and reading its header failed; the library gave no reason",
         kivfile.Error),
    ],
)
def test_refused_files(fixture, name, reason, kind):
    path = fixture(name)
    error = open_error(path)
    assert type(error) is kind
    assert (error.path, error.operation, error.segment, error.record, error.hresult, error.reason) == (
        path, "OpenFileForReading", None, None, E_FAIL, reason)
    assert str(error) == f"{path}: OpenFileForReading failed: {reason} (HRESULT 0x80004005)"


def test_the_os_tells_why_a_file_cannot_be_opened(fixture_dir, tmp_path):
    missing = open_error(str(fixture_dir / "missing.dat"))
    assert isinstance(missing, FileNotFoundError) and isinstance(missing, kivfile.FileNotFound)
    assert missing.reason == "Cannot open the file. Make sure it exists"
    assert missing.path == str(fixture_dir / "missing.dat")
    folder = open_error(tmp_path)
    assert isinstance(folder, IsADirectoryError) and isinstance(folder, kivfile.IsAFolder)
    assert folder.path == str(tmp_path)
    assert folder.reason == "the path names a folder, not a file"
    # The command line calls it a folder too.
    cli = subprocess.run([os.environ["KIVFILE_CLI"], "info", str(tmp_path)], capture_output=True, text=True)
    assert (cli.returncode, cli.stderr) == (3, f"kivfile: {tmp_path}: cannot open: the path names a folder, not a file\n")
    for error in (missing, folder):
        assert error.operation == "OpenFileForReading" and error.hresult == E_FAIL
        assert str(error).startswith(f"{error.path}: OpenFileForReading failed: ")


@pytest.mark.parametrize("name", ["pipe.csv", "pipe.dat"])
def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path, name):
    import threading

    path = str(tmp_path / name)
    os.mkfifo(path)
    errors = []
    opener = threading.Thread(target=lambda: errors.append(open_error(path)))
    opener.start()
    opener.join(5)
    waited = opener.is_alive()
    # An open that waits is released by a writer that comes and goes, so the test fails
    # instead of hanging.
    while opener.is_alive():
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        opener.join(0.05)
    assert not waited, "the open waited for a writer"
    (error,) = errors
    assert type(error) is kivfile.Error
    assert (error.operation, error.hresult, error.reason) == (
        "OpenFileForReading", E_FAIL, "Cannot open the file. It is not a regular file")


def test_a_file_that_may_not_be_read(fixture):
    """Run as a user without the right to override file permissions: the superuser reads any file."""
    import pathlib
    import shutil
    import tempfile

    folder = pathlib.Path(tempfile.mkdtemp(prefix="kivfile-locked-"))
    folder.chmod(0o755)
    locked = folder / "locked.csv"
    locked.write_bytes(open(fixture("vistrel_plain.csv"), "rb").read())
    locked.chmod(0)
    probe = (
        "import kivfile, sys\n"
        "try:\n"
        "    kivfile.open(sys.argv[1])\n"
        "except kivfile.NotPermitted as e:\n"
        "    assert isinstance(e, PermissionError) and e.operation == 'OpenFileForReading', e\n"
        "    print('refused:', e.reason)\n"
    )
    command = [sys.executable, "-c", probe, str(locked)]
    if os.geteuid() == 0:
        # setpriv (util-linux) drops to nobody without any capability.
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"] + command
    try:
        result = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ))
    finally:
        shutil.rmtree(folder)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "refused: Cannot open the file. Make sure it exists\n"


@pytest.mark.parametrize(
    "name,segment",
    [("mirvex_monocular.dat", 3), ("mirvex_monocular.dat", 0), ("vistrel_video.csv", 2), ("zaltor_monocular.eyd", 3),
     ("zaltor_monocular.eyd", -1)],
)
def test_a_segment_the_file_lacks_is_a_usage_error_in_every_front_end(fixture, tmp_path, name, segment):
    path = fixture(name)
    with kivfile.open(path) as f:
        count = len(f.segments)
        has = "the file has segment 1 only" if count == 1 else f"the file has segments 1 to {count}"
        reads = (f.to_numpy, lambda **a: list(f.records(**a)), f.to_pandas, f.events,
                 lambda **a: f.to_bids(str(tmp_path / "bids"), "01", "x", **a))
        for read in reads:
            with pytest.raises(kivfile.NoSuchSegment) as caught:
                read(segment=segment)
            error = caught.value
            assert isinstance(error, ValueError) and isinstance(error, kivfile.Error)
            assert (error.path, error.segment, error.segments) == (path, segment, range(1, count + 1))
            assert str(error) == f"{path}: there is no segment {segment}; {has}"
        # The refusal leaves the file usable.
        assert len(f.to_numpy(segment=1)[f.columns[0]]) > 0
    # The command line says the same, with the status of a usage error.
    out = tmp_path / "out.csv"
    cli = subprocess.run([os.environ["KIVFILE_CLI"], "export", path, f"--segment={segment}", "-o", str(out)],
                         capture_output=True, text=True)
    assert cli.returncode == 2
    if segment > 0:
        assert cli.stderr == f"kivfile: {path}: there is no segment {segment}; {has}\n"
    plot = subprocess.run([sys.executable, "-m", "kivfile", "plot", path, "--segment", str(segment), "-o",
                           str(tmp_path / "plot.png")], capture_output=True, text=True)
    assert plot.returncode == 2, plot.stderr
    assert f"there is no segment {segment}; {has}" in plot.stderr


DAMAGE = {
    "damaged_mirvex.dat": ("ReadDataRecord", 2, 23, "Error reading the record: illegal file format"),
    "damaged_vistrel.csv": ("ReadDataRecord", 1, 8, "Error reading the record: the line holds 400 characters or more"),
    "damaged_zaltor.eyd": ("GetSegmentInfo", 3, None, "Cannot find segment"),
}


@pytest.mark.parametrize("name", sorted(DAMAGE))
def test_damage_names_the_file_the_segment_and_the_record(fixture, name):
    path = fixture(name)
    operation, segment, record, reason = DAMAGE[name]
    place = f"segment {segment}" + (f", record {record}" if record is not None else "")
    with kivfile.open(path, time_format="new") as f:
        for read in (f.to_numpy, lambda: list(f.records()), f.to_pandas):
            with pytest.raises(kivfile.DamagedFileError) as caught:
                read()
            error = caught.value
            assert (error.path, error.operation, error.segment, error.record, error.reason) == (
                path, operation, segment, record, reason)
            assert str(error).startswith(f"{path}: {operation} failed at {place}: {reason}")


def cli_rows(path, time_format):
    """The rows that the command writes before it exits with status 4, as JSON objects."""
    import json

    result = subprocess.run([os.environ["KIVFILE_CLI"], "export", path, "--format", "jsonl", "--time-format",
                             time_format], capture_output=True, text=True)
    assert result.returncode == 4, result.stderr
    return [json.loads(line) for line in result.stdout.splitlines()], result.stderr


@pytest.mark.parametrize("name", sorted(DAMAGE))
@pytest.mark.parametrize("time_format", ["old", "new"])
def test_keep_gives_the_rows_the_command_writes(fixture, name, time_format):
    path = fixture(name)
    rows, stderr = cli_rows(path, time_format)
    operation, segment, record, reason = DAMAGE[name]
    assert rows and stderr.startswith(f"kivfile: {path}: segment {segment}")
    with kivfile.open(path, time_format=time_format) as f:
        keys = [f.columns[0], f.columns[1]]
        for read in ("to_numpy", "to_pandas", "records"):
            with pytest.warns(kivfile.DamagedFileWarning) as caught:
                got = getattr(f, read)(errors="keep")
                if read == "records":
                    got = list(got)
            if read == "to_numpy":
                places = list(zip(*(got[k].tolist() for k in keys)))
            elif read == "to_pandas":
                places = list(zip(*(got[k].tolist() for k in keys)))
            else:
                places = [tuple(r[:2]) for r in got]
            assert places == [tuple(row[k] for k in keys) for row in rows], read
            warning = caught[0].message
            assert isinstance(warning, UserWarning) and warning.error.segment == segment
            assert warning.error.record == record and warning.error.operation == operation
            text = str(warning)
            assert path in text and f"segment {segment}" in text and reason in text
            assert record is None or f"record {record}" in text
        # The warning is filtered as any other.
        with warnings.catch_warnings():
            warnings.simplefilter("error", kivfile.DamagedFileWarning)
            with pytest.raises(kivfile.DamagedFileWarning):
                f.to_numpy(errors="keep")


@pytest.mark.parametrize("name", ["mirvex_monocular.dat", "vistrel_video.csv", "zaltor_monocular.eyd"])
@pytest.mark.parametrize("start_ms", [-5, -(2**31)])
def test_a_start_before_the_segment_begins_with_its_first_record(fixture, name, start_ms):
    import json

    path = fixture(name)
    with kivfile.open(path) as f:
        keys = [f.columns[0], f.columns[1]]
        first = f.to_numpy(segment=1, end_ms=100)
        early = f.to_numpy(segment=1, start_ms=start_ms, end_ms=100)
        assert len(first[keys[0]]) > 0
        for key in keys:
            assert early[key].tolist() == first[key].tolist()
        assert [tuple(r[:2]) for r in f.records(segment=1, start_ms=start_ms, end_ms=100)] == list(
            zip(*(first[k].tolist() for k in keys)))
        assert f.to_pandas(segment=1, start_ms=start_ms, end_ms=100)[keys[0]].tolist() == first[keys[0]].tolist()
    cli = subprocess.run([os.environ["KIVFILE_CLI"], "export", path, "--segment", "1", f"--from={start_ms}", "--to",
                          "100", "--format", "jsonl"], capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    rows = [json.loads(line) for line in cli.stdout.splitlines()]
    assert [tuple(row[k] for k in keys) for row in rows] == list(zip(*(first[k].tolist() for k in keys)))


def test_misuse(fixture):
    with pytest.raises(ValueError, match="time_format"):
        kivfile.open(fixture("vistrel_plain.csv"), time_format="newer")
    with pytest.raises(ValueError, match="rate"):
        kivfile.open(fixture("vistrel_plain.csv"), rate=0)
    with kivfile.open(fixture("vistrel_plain.csv")) as f:
        with pytest.raises(TypeError):
            f.to_numpy(start_ms=1.5)
        with pytest.raises(ValueError, match="32-bit"):
            f.records(end_ms=2**31)
        with pytest.raises(ValueError, match="errors"):
            f.to_numpy(errors="ignore")
        # A window that ends before it starts, in every read and whatever errors says.
        for read in (f.to_numpy, f.records, f.to_pandas):
            for errors in ("raise", "keep"):
                with pytest.raises(ValueError, match="the time window ends before it starts"):
                    read(start_ms=100, end_ms=50, errors=errors)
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


def test_paths_may_be_str_bytes_or_path_like(fixture):
    import pathlib

    path = fixture("vistrel_plain.csv")
    for given in (path, os.fsencode(path), pathlib.Path(path)):
        with kivfile.open(given) as f:
            assert f.path == path and len(f.to_numpy()["sample"]) == 45
    with pytest.raises(TypeError):
        kivfile.open(3)


def _cut(path):
    os.truncate(path, os.path.getsize(path) // 2)


def _grow(path):
    with open(path, "rb") as f:
        last = f.read().splitlines(keepends=True)[-1]
    with open(path, "ab") as f:
        f.write(last)


def _write_over(path):
    # Newlines over the middle of the file: the size stays, the data lines there are gone.
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size // 2)
        f.write(b"\n" * 600)


def _write_over_keeping_the_time(path):
    before = os.stat(path)
    _write_over(path)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def _readers(f, bulk_only):
    readers = [f.to_numpy, f.to_pandas]
    if not bulk_only:
        readers.append(lambda: list(f.records()))
    return readers


# A file changed after the open. The change shows in the file's size or modification time;
# with both kept, the bulk read still finds that the line at a data line's place is none now.
CHANGED = [
    ("vistrel_video.csv", _cut, "it is ", False),
    ("vistrel_video.csv", _grow, "it is ", False),
    ("vistrel_video.csv", _write_over, "it has been written to", False),
    ("vistrel_video.csv", _write_over_keeping_the_time, "the line of the record is no data line now", True),
    ("mirvex_long.dat", _cut, "it is ", False),
    ("mirvex_long.dat", _write_over, "it has been written to", False),
]


@pytest.mark.parametrize("name,change,how,bulk_only", CHANGED)
def test_a_file_changed_since_its_open_is_damage(fixture, tmp_path, name, change, how, bulk_only):
    import shutil

    path = str(tmp_path / name)
    shutil.copyfile(fixture(name), path)
    # An old modification time, so that a change gives another one however soon it comes.
    os.utime(path, (1000000000, 1000000000))
    with kivfile.open(path) as f:
        change(path)
        for read in _readers(f, bulk_only):
            with pytest.raises(kivfile.DamagedFileError) as caught:
                read()
            error = caught.value
            assert error.path == path and error.operation == "ReadDataRecord"
            assert error.reason.startswith("the file changed since it was opened: "), error.reason
            assert how in error.reason


def test_another_current_folder_is_no_change_of_the_file(fixture, tmp_path, monkeypatch):
    # The file was opened by a relative name; the reads after a change of folder read it still.
    path = fixture("vistrel_video.csv")
    monkeypatch.chdir(os.path.dirname(path))
    with kivfile.open(os.path.basename(path)) as f:
        monkeypatch.chdir(tmp_path)
        assert len(f.to_numpy()[f.columns[0]]) == 300
        assert len(list(f.records())) == 300
