"""What the Python package refuses to write, and the errors it gives: to_bids with an empty name,
a NUL byte, a folder that may not be written, an existing dataset file, a link planted at an
output's name; the plot command's image names; help that cannot be written.

Run by ctest (bids_validator_test) with the environment test_bids.py describes."""

import os
import pathlib
import subprocess
import sys

import pytest

import kivfile


def sample(name):
    return os.path.join(os.environ["KIVFILE_SAMPLES"], name)


def tree(folder):
    """Every entry below folder (links not followed) with its content or link target."""
    folder = pathlib.Path(folder)
    entries = {}
    for path in sorted(folder.rglob("*")):
        relative = str(path.relative_to(folder))
        if path.is_symlink():
            entries[relative] = "link to " + os.readlink(path)
        elif path.is_dir():
            entries[relative] = "folder"
        else:
            entries[relative] = path.read_bytes()
    return entries


@pytest.mark.parametrize("out, error, message", [
    ("", ValueError, "out is empty"),
    (b"", ValueError, "out is empty"),
    ("o1\x00x", ValueError, "holds a NUL byte"),
])
def test_to_bids_refuses_names_before_making_anything(tmp_path, monkeypatch, out, error, message):
    monkeypatch.chdir(tmp_path)
    with kivfile.open(sample("zaltor_binocular.ehd")) as f:
        with pytest.raises(error, match=message):
            f.to_bids(out, "s1", "t1")
    assert list(tmp_path.iterdir()) == []


def test_to_bids_into_a_folder_that_may_not_be_written(tmp_path):
    if os.geteuid() == 0:
        # A folder's mode does not stop root; sysfs refuses new entries to everyone.
        folder = pathlib.Path("/sys")
        assert folder.is_dir(), "sysfs is needed to show a refused folder to root"
    else:
        folder = tmp_path / "read-only"
        folder.mkdir()
        folder.chmod(0o555)
    with kivfile.open(sample("zaltor_binocular.ehd")) as f:
        with pytest.raises(PermissionError, match="cannot be made"):
            f.to_bids(folder / "dataset", "s1", "t1")
    assert not (folder / "dataset").exists()


def test_to_bids_replaces_only_when_told(tmp_path):
    with kivfile.open(sample("zaltor_binocular.ehd")) as f:
        written = f.to_bids(tmp_path, "s1", "t1")
        before = tree(tmp_path)
        with pytest.raises(FileExistsError, match="exists already .overwrite=True replaces it.; nothing was written"):
            f.to_bids(tmp_path, "s1", "t1")
        assert tree(tmp_path) == before
        # The description and the .bidsignore are the dataset's, kept as they are.
        assert sorted(f.to_bids(tmp_path, "s1", "t1", overwrite=True)) == sorted(
            w for w in written if not w.endswith(("dataset_description.json", ".bidsignore")))


def test_to_bids_never_writes_through_a_planted_link(tmp_path):
    recording = tmp_path / "recording.eyd"
    recording.write_bytes(pathlib.Path(sample("mirvex_binocular.eyd")).read_bytes())
    outside = tmp_path / "outside.json"
    outside.write_text("{}\n")
    folder = tmp_path / "dataset" / "sub-s1" / "beh"
    folder.mkdir(parents=True)
    stem = "sub-s1_task-t1_run-1_recording-eye1"
    for target, error in ((outside, OSError), (recording, ValueError)):
        link = folder / f"{stem}_physio.json"
        if link.is_symlink():
            link.unlink()
        link.symlink_to(target)
        before = tree(tmp_path / "dataset")
        with kivfile.open(recording) as f:
            with pytest.raises(error, match="symbolic link" if error is OSError else "is the input file"):
                f.to_bids(tmp_path / "dataset", "s1", "t1")
        assert tree(tmp_path / "dataset") == before
    assert outside.read_text() == "{}\n"
    assert recording.read_bytes() == pathlib.Path(sample("mirvex_binocular.eyd")).read_bytes()


def plot(*args):
    return subprocess.run([sys.executable, "-m", "kivfile", "plot", *args], capture_output=True, text=True,
                          env=dict(os.environ, MPLBACKEND="Agg"))


def test_the_plot_command_takes_the_name_as_given(tmp_path):
    data = sample("vistrel_scene.csv")
    outside = tmp_path / "outside.txt"
    outside.write_text("keep\n")
    (tmp_path / "link.png").symlink_to(outside)
    cases = [
        ("picture", 2, "-o {}: the name has no image extension; it must end in one of"),
        ("picture.xyz", 2, "-o {}: '.xyz' is not an image type"),
        ("", 2, "-o is empty"),
        ("link.png", 5, "{}: is a symbolic link"),
    ]
    for name, status, message in cases:
        out = str(tmp_path / name) if name else ""
        run = plot(data, "-o", out)
        assert run.returncode == status, run.stderr
        assert message.format(out) in run.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.png", "outside.txt"]
    assert outside.read_text() == "keep\n"
    # A recording whose name ends as an image's is never drawn over.
    recording = tmp_path / "mirvex.png"
    recording.write_bytes(pathlib.Path(sample("mirvex_binocular.eyd")).read_bytes())
    run = plot(str(recording), "-o", str(recording))
    assert run.returncode == 2 and "is the input file" in run.stderr
    assert recording.read_bytes() == pathlib.Path(sample("mirvex_binocular.eyd")).read_bytes()
    # The extension given decides the type, in any case.
    assert plot(data, "-o", str(tmp_path / "gaze.SVG")).returncode == 0
    assert (tmp_path / "gaze.SVG").read_text().lstrip().startswith("<?xml")


@pytest.mark.parametrize("args", [["--help"], ["plot", "--help"]])
def test_help_that_cannot_be_written_fails(args):
    with open("/dev/full", "w") as full:
        run = subprocess.run([sys.executable, "-m", "kivfile", *args], stdout=full, stderr=subprocess.PIPE, text=True)
    assert run.returncode == 5
    assert "cannot write to standard output" in run.stderr
