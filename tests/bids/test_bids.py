"""The BIDS export (kivfile bids, File.to_bids) on every bundled sample and every file of the
Python tests' fixtures: the dataset passes the pinned bids-validator without errors, and our own
reading checks what the validator does not open: the sidecars' fields and values, the column
count of every row against Columns, the data against to_pandas on the rate grid, the events
against File.events; plus the .bidsignore and dataset_description.json of a folder that has them,
and the refusals. Every export is also checked against the rules of BIDS 1.11 for eye tracking
(bids_rules.py), which the pinned validator predates.

Run by ctest (bids_validator_test) with KIVFILE_CLI, KIVFILE_MAKE_FIXTURES, KIVFILE_SAMPLES,
KIVFILE_BIDS_VALIDATOR_DIR (where the validator is installed by npm ci from tests/bids) and
PYTHONPATH naming the built package."""

import gzip
import json
import math
import os
import pathlib
import shutil
import subprocess

import pytest

import bids_rules
import kivfile

HERE = pathlib.Path(__file__).resolve().parent
VALIDATOR_VERSION = "1.15.0"
# The warnings the validator gives on every exported dataset (README lists them).
EXPECTED_WARNINGS = {"README_FILE_MISSING", "NO_AUTHORS"}
FIRST_COLUMNS = ["timestamp", "x_coordinate", "y_coordinate", "pupil_size"]
EYE_OF_LABEL = {"eye1": "left", "eye2": "right"}


def environ(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set (run the tests through ctest)")
    return value


@pytest.fixture(scope="session")
def validator():
    """The validator's program, installed from tests/bids/package-lock.json where it is not yet."""
    folder = pathlib.Path(environ("KIVFILE_BIDS_VALIDATOR_DIR"))
    program = folder / "node_modules" / ".bin" / "bids-validator"
    lock = (HERE / "package-lock.json").read_bytes()
    installed = folder / "package-lock.json"
    if not program.exists() or not installed.exists() or installed.read_bytes() != lock:
        npm = shutil.which("npm")
        if npm is None:
            pytest.fail("npm is missing (scripts/install-deps installs it)")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(HERE / "package.json", folder / "package.json")
        shutil.copy(HERE / "package-lock.json", folder / "package-lock.json")
        subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--ignore-scripts"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
    version = subprocess.run([str(program), "--version"], capture_output=True, text=True, check=True).stdout.strip()
    assert version == VALIDATOR_VERSION
    return str(program)


@pytest.fixture(scope="session")
def data_files(tmp_path_factory):
    """Every bundled sample and every file the Python tests' fixture program writes."""
    folder = tmp_path_factory.mktemp("fixtures")
    subprocess.run([environ("KIVFILE_MAKE_FIXTURES"), str(folder)], check=True, stdout=subprocess.DEVNULL)
    samples = sorted(p for p in pathlib.Path(environ("KIVFILE_SAMPLES")).iterdir()
                     if p.suffix.lower() in {".eyd", ".ehd", ".csv"})
    assert len(samples) == 4
    return [str(p) for p in samples] + sorted(str(p) for p in folder.iterdir())


def names_eye(items):
    return any(i.startswith("left_") for i in items) or any(i.startswith("right_") for i in items)


def run_bids(path, out, *extra):
    return subprocess.run([environ("KIVFILE_CLI"), "bids", path, "--out", str(out), *extra],
                          capture_output=True, text=True)


def export(path, out, subject="s1", task="reading"):
    """kivfile bids of one file: None where the library refuses or cannot read it (exit 3, 4)."""
    result = run_bids(path, out, "--subject", subject, "--task", task)
    if result.returncode == 2 and "name the eye" in result.stderr:
        result = run_bids(path, out, "--subject", subject, "--task", task, "--eye", "left")
    if result.returncode in (3, 4):
        return None
    assert result.returncode == 0, result.stderr
    return out


def validate(validator, folder):
    result = subprocess.run([validator, "--json", str(folder)], capture_output=True, text=True)
    report = json.loads(result.stdout)
    errors = [(e["key"], [f["file"]["relativePath"] for f in e.get("files", []) if f.get("file")])
              for e in report["issues"]["errors"]]
    warnings = {w["key"] for w in report["issues"]["warnings"]}
    return errors, warnings


def read_physio(path):
    with gzip.open(path, "rt", encoding="utf-8", newline="") as stream:
        return [line.rstrip("\n").split("\t") for line in stream]


def number(text):
    return math.nan if text == "n/a" else float(text)


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


def grid_values(series):
    """A to_pandas column as floats, missing values as NaN and booleans as 1 and 0."""
    import pandas

    return [math.nan if pandas.isna(value) else float(value) for value in series.tolist()]


def physio_files(folder):
    return sorted(pathlib.Path(folder).rglob("*_physio.tsv.gz"))


def test_every_file_validates_and_reads_back(validator, data_files, tmp_path):
    exported = 0
    for index, path in enumerate(data_files):
        out = export(path, tmp_path / f"dataset{index}")
        if out is None:
            continue
        exported += 1
        errors, warnings = validate(validator, out)
        assert errors == [], f"{path}: {errors}"
        assert warnings <= EXPECTED_WARNINGS, f"{path}: {warnings - EXPECTED_WARNINGS}"
        assert bids_rules.violations(out) == [], path
        check_dataset(path, out)
    assert exported >= 10


def check_dataset(path, out):
    with kivfile.open(path) as f:
        items, columns = f.items, f.columns
        binocular = any(i.startswith("left_") for i in items) and any(i.startswith("right_") for i in items)
        rate = f.rate_in_use()
        header = f.header
        several = len(f.segments) > 1
        files = physio_files(out)
        assert files, f"{path}: no physio file"
        written_segments = set()
        for physio in files:
            name = physio.name
            label = name.split("_recording-")[1].split("_")[0]
            run = [p for p in name.split("_") if p.startswith("run-")]
            assert bool(run) == several
            segment = int(run[0][4:]) if run else 1
            written_segments.add(segment)
            sidecar = json.loads(physio.with_name(name.replace(".tsv.gz", ".json")).read_text())
            frame = f.to_pandas(segment=segment, lost="nan", index="recording_time")
            check_sidecar(path, sidecar, EYE_OF_LABEL[label], rate, header, frame, items)
            rows = read_physio(physio)
            assert len(rows) == len(frame), f"{name}: {len(rows)} rows, {len(frame)} on the grid"
            for row in rows:
                assert len(row) == len(sidecar["Columns"]), f"{name}: a row of {len(row)} for {len(sidecar['Columns'])} columns"
            check_data(name, rows, sidecar, frame, items, columns, EYE_OF_LABEL[label] if binocular else None)
            check_events(physio, f.events(segment=segment))
        expected = {s["segment"] for s in f.segments if s["numberDataRecords"] > 0}
        assert written_segments == expected


def check_sidecar(path, sidecar, eye, rate, header, frame, items):
    assert sidecar["PhysioType"] == "eyetrack"
    assert sidecar["Columns"][:4] == FIRST_COLUMNS
    assert sidecar["RecordedEye"] == eye
    assert sidecar["SamplingFrequency"] == rate
    assert sidecar["StartTime"] == frame.index[0]
    assert sidecar["TaskName"] == "reading"
    assert sidecar["SampleCoordinateSystem"] == expected_coordinates(items)
    assert len(set(sidecar["Columns"])) == len(sidecar["Columns"])
    for column in sidecar["Columns"]:
        assert sidecar[column]["Description"], column
    assert sidecar["timestamp"]["Units"] == "s"
    # Units in each column, the header's distance units where it has them.
    distance = header["distance_units"].strip() or "a.u."
    assert sidecar["x_coordinate"]["Units"] == distance
    assert sidecar["y_coordinate"]["Units"] == distance
    assert sidecar["pupil_size"]["Units"] == "a.u."
    assert "SampleCoordinateUnits" not in sidecar
    assert sidecar.get("ManufacturersModelName", "") == header["system_type"].strip()


def expected_coordinates(items):
    if any("EH_" in i or i.startswith("MHT-") for i in items):
        return "gaze-in-world"
    if "frame" in items or "time_stamp" in items:
        return "eye-in-head"
    return "gaze-on-screen"


def item_of(column, items, eye):
    """The item a physio column shows: the eye's item of that name, else the item itself."""
    if eye is not None and f"{eye}_{column}" in items:
        return items.index(f"{eye}_{column}")
    return items.index(column)


def check_data(name, rows, sidecar, frame, items, columns, eye):
    times = [number(row[0]) for row in rows]
    assert times == [float(t) for t in frame.index], f"{name}: timestamp differs from recording_time on the grid"
    prefix = f"{eye}_" if eye else ""
    firsts = {"x_coordinate": "horz_gaze_coord", "y_coordinate": "vert_gaze_coord", "pupil_size": "pupil_diam"}
    for position, column in enumerate(sidecar["Columns"][1:], start=1):
        if column in firsts:
            candidates = [k for k, i in enumerate(items) if i.startswith(prefix) and firsts[column] in i]
            if not candidates:
                assert all(row[position] == "n/a" for row in rows), f"{name}: {column} without an item"
                continue
            item = candidates[0]
        else:
            item = item_of(column, items, eye)
        expected = grid_values(frame[columns[item]])
        actual = [number(row[position]) for row in rows]
        if str(frame[columns[item]].dtype).lower() == "float32":
            # A single is written in the shortest form that reads back to it.
            import numpy

            actual = [float(numpy.float32(a)) for a in actual]
        assert all(same(a, b) for a, b in zip(actual, expected)), f"{name}: {column} ({items[item]}) differs"


def check_events(physio, events):
    path = pathlib.Path(str(physio).replace("_physio.tsv.gz", "_physioevents.tsv.gz"))
    sidecar = json.loads(path.with_name(path.name.replace(".tsv.gz", ".json")).read_text())
    assert sidecar["Columns"] == ["onset", "duration", "trial_type", "value", "channel"]
    rows = read_physio(path)
    assert len(rows) == len(events)
    for row, (_, event) in zip(rows, events.iterrows()):
        assert len(row) == 5
        assert float(row[0]) == event["onset"] and float(row[1]) == event["duration"]
        assert row[2] == event["kind"]
        assert row[3] == (str(event["value"]) if event["value"] is not None else "n/a")
        assert row[4] == (event["channel"] if event["channel"] else "n/a")


def test_python_writes_what_the_command_writes(data_files, tmp_path):
    for index, path in enumerate(data_files[:4]):
        by_command = export(path, tmp_path / f"cli{index}", subject="p1")
        with kivfile.open(path) as f:
            eye = None if names_eye(f.items) else "left"
            written = f.to_bids(tmp_path / f"py{index}", "p1", "reading", eye=eye)
        assert all(pathlib.Path(p).exists() for p in written)
        cli_files = sorted(p.relative_to(by_command) for p in pathlib.Path(by_command).rglob("*") if p.is_file())
        py_files = sorted(p.relative_to(tmp_path / f"py{index}") for p in (tmp_path / f"py{index}").rglob("*")
                          if p.is_file())
        assert cli_files == py_files
        for relative in cli_files:
            a, b = by_command / relative, tmp_path / f"py{index}" / relative
            if a.suffix == ".gz":
                assert gzip.decompress(a.read_bytes()) == gzip.decompress(b.read_bytes()), relative
            else:
                assert a.read_bytes() == b.read_bytes(), relative


def test_an_existing_dataset_keeps_its_files(validator, data_files, tmp_path):
    sample = next(p for p in data_files if p.endswith("mirvex_binocular.eyd"))
    (tmp_path / ".bidsignore").write_text("extra/\n")
    description = {"Name": "Our study", "BIDSVersion": "1.9.0", "Authors": ["A. Researcher"]}
    (tmp_path / "dataset_description.json").write_text(json.dumps(description))
    assert export(sample, tmp_path, subject="a1") is not None
    assert export(sample, tmp_path, subject="a2") is not None
    assert (tmp_path / ".bidsignore").read_text() == "extra/\n*_physioevents.tsv.gz\n*_physioevents.json\n"
    assert json.loads((tmp_path / "dataset_description.json").read_text()) == description
    errors, warnings = validate(validator, tmp_path)
    assert errors == []
    assert warnings <= {"README_FILE_MISSING", "TOO_FEW_AUTHORS"}
    # A session and one segment, one eye.
    result = run_bids(sample, tmp_path, "--subject", "a3", "--task", "reading", "--session", "2", "--segment", "2",
                      "--eye", "right")
    assert result.returncode == 0, result.stderr
    written = sorted(p.name for p in (tmp_path / "sub-a3" / "ses-2" / "beh").iterdir())
    assert written == ["sub-a3_ses-2_task-reading_run-2_events.json", "sub-a3_ses-2_task-reading_run-2_events.tsv"] + [
        f"sub-a3_ses-2_task-reading_run-2_recording-eye2_{kind}"
        for kind in ("physio.json", "physio.tsv.gz", "physioevents.json", "physioevents.tsv.gz")]


@pytest.mark.parametrize(
    "sample, extra, message",
    [
        ("vistrel_scene.csv", [], "the file records one eye and its items do not say which: name the eye, left or right"),
        ("zaltor_monocular.eyd", [], "name the eye, left or right"),
        ("mirvex_binocular.eyd", ["--eye", "both"], "--eye takes left or right"),
        ("mirvex_binocular.eyd", ["--segment", "3"], "the file has segments 1 to 2, not 3"),
        ("mirvex_binocular.eyd", ["--datatype", "func"], "--datatype takes beh, eeg, ieeg or nirs"),
        ("mirvex_binocular.eyd", ["--session", "a_b"], "the session label must be letters and digits only, got 'a_b'"),
        ("mirvex_binocular.eyd", ["--screen-size", "0.5"],
         "--screen-size takes a width and height in metres as two numbers W,H, got '0.5'"),
        ("mirvex_binocular.eyd", ["--screen-resolution", "1920.5,1080"],
         "the screen resolution is a width and a height in whole pixels"),
        ("mirvex_binocular.eyd", ["--screen-origin", "middle"], "the screen origin is one of top-left, "),
    ],
)
def test_refusals(data_files, tmp_path, sample, extra, message):
    path = next(p for p in data_files if p.endswith(sample))
    result = run_bids(path, tmp_path, "--subject", "s1", "--task", "reading", *extra)
    assert result.returncode == 2
    assert message in result.stderr
    assert "Run 'kivfile bids --help' for the options." in result.stderr
    assert not list(tmp_path.rglob("*_physio.tsv.gz"))


def test_python_refusals(data_files, tmp_path):
    path = next(p for p in data_files if p.endswith("vistrel_scene.csv"))
    with kivfile.open(path) as f:
        with pytest.raises(ValueError, match="name the eye, left or right"):
            f.to_bids(tmp_path, "s1", "reading")
        with pytest.raises(ValueError, match="subject label must be letters and digits"):
            f.to_bids(tmp_path, "s-1", "reading", eye="left")
        with pytest.raises(ValueError, match="eye must be"):
            f.to_bids(tmp_path, "s1", "reading", eye="both")
        with pytest.raises(ValueError, match=r"screen_size is a \(width, height\) pair, not \(0.5,\)"):
            f.to_bids(tmp_path, "s1", "reading", eye="left", screen_size=(0.5,))
        with pytest.raises(ValueError, match="the screen distance is in metres and above 0"):
            f.to_bids(tmp_path, "s1", "reading", eye="left", screen_distance=0)
    assert list(tmp_path.iterdir()) == []


SCREEN = ["--screen-size", "0.52,0.32", "--screen-resolution", "1920,1080", "--screen-distance", "0.65",
          "--screen-origin", "top-left"]


@pytest.mark.parametrize("datatype", ["beh", "eeg", "ieeg", "nirs"])
def test_every_datatype_meets_the_rules(validator, data_files, tmp_path, datatype):
    for index, path in enumerate(data_files):
        out = tmp_path / f"dataset{index}"
        result = run_bids(path, out, "--subject", "s1", "--task", "reading", "--eye", "left", "--datatype", datatype,
                          *SCREEN)
        if result.returncode in (3, 4) or (result.returncode == 2 and "recorded the right eye only" in result.stderr):
            continue
        assert result.returncode == 0, result.stderr
        assert bids_rules.violations(out) == [], path
        assert all(p.parent.name == datatype for p in physio_files(out))
        for sidecar in pathlib.Path(out).rglob("*_events.json"):
            assert json.loads(sidecar.read_text())["StimulusPresentation"] == {
                "ScreenDistance": 0.65, "ScreenOrigin": ["top", "left"], "ScreenResolution": [1920, 1080],
                "ScreenSize": [0.52, 0.32]}
        errors, _ = validate(validator, out)
        if datatype == "nirs":
            # The pinned validator knows no physio file beside NIRS data yet.
            assert {key for key, _ in errors} <= {"NOT_INCLUDED"}, errors
            assert all(f.endswith(("_physio.json", "_physio.tsv.gz")) for _, files in errors for f in files)
        else:
            assert errors == [], f"{path}: {errors}"


def rewrite_json(path, change):
    document = json.loads(path.read_text())
    change(document)
    path.write_text(json.dumps(document))


def first(folder, pattern):
    return sorted(pathlib.Path(folder).rglob(pattern))[0]


# What the export wrote before BIDS 1.11, and other faults: the rules must see each.
BROKEN = [
    ("no OnsetSource", "*_physioevents.json", lambda d: d.pop("OnsetSource"), "REQUIRED OnsetSource is missing"),
    ("OnsetSource names no physio column", "*_physioevents.json", lambda d: d.update(OnsetSource="time"),
     "OnsetSource 'time' is not a column of the physio file"),
    ("a coordinate system 1.11 lacks", "*_physio.json", lambda d: d.update(SampleCoordinateSystem="gaze-in-head"),
     "SampleCoordinateSystem 'gaze-in-head' is not"),
    ("SampleCoordinateUnits", "*_physio.json", lambda d: d.update(SampleCoordinateUnits="cm"),
     "SampleCoordinateUnits is not a field of BIDS 1.11.0"),
    ("no EnvironmentCoordinates", "*_physio.json", lambda d: d.pop("EnvironmentCoordinates"),
     "REQUIRED EnvironmentCoordinates is missing"),
    ("no Manufacturer", "*_physio.json", lambda d: d.pop("Manufacturer"), "REQUIRED Manufacturer is missing"),
    ("pupil_size without Units", "*_physio.json", lambda d: d["pupil_size"].pop("Units"),
     "column pupil_size has no Units"),
    ("an old BIDSVersion", "dataset_description.json", lambda d: d.update(BIDSVersion="1.9.0"),
     "BIDSVersion '1.9.0', not 1.11.0"),
    ("GeneratedBy without Version", "dataset_description.json", lambda d: d["GeneratedBy"][0].pop("Version"),
     "a GeneratedBy entry has no Version"),
    ("Columns longer than the rows", "*_physio.json", lambda d: d["Columns"].append("extra"),
     "has 15 values for 16 columns"),
    ("a screen resolution of fractions", "*_events.json",
     lambda d: d.update(StimulusPresentation={"ScreenResolution": [1920.5, 1080]}),
     "StimulusPresentation.ScreenResolution"),
]


@pytest.mark.parametrize("what, pattern, change, message", BROKEN, ids=[b[0] for b in BROKEN])
def test_the_rules_see_each_fault(data_files, tmp_path, what, pattern, change, message):
    sample = next(p for p in data_files if p.endswith("mirvex_binocular.eyd"))
    assert export(sample, tmp_path) is not None
    assert bids_rules.violations(tmp_path) == []
    rewrite_json(first(tmp_path, pattern), change)
    problems = bids_rules.violations(tmp_path)
    assert any(message in p for p in problems), problems
