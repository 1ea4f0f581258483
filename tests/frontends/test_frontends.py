"""Every front end gives the same values: each sample and fixture, in both time formats, through
a table of windows and with lost and invalid both ways, read by Python's to_numpy (the reference),
to_pandas, the command's export, kivread under Octave and the BIDS export. A front end is one
function in FRONT_ENDS that reads a case into its columns (or refuses it, and then must refuse it
as the reference does), so that another joins by adding its function and what it offers."""

import csv
import gzip
import io
import itertools
import json
import math
import os
import pathlib
import re
import subprocess
from dataclasses import dataclass, field

import numpy
import pandas
import pytest

import kivfile

WINDOWS = [
    {},
    {"segment": 1},
    {"start_ms": 17, "end_ms": 34},
    {"segment": 1, "start_ms": 50, "end_ms": 150},
]
# The fixture files that the library refuses at the open: the other front ends' own tests hold
# their refusals; every other file is read here, those damaged mid-read too.
REFUSED_AT_OPEN = {"tiny.dat", "unknown.dat", "no_header.csv", "zaltor_bad_offset.eyd", "zaltor_out_of_sync.eyd"}
# Files whose frame numbers jump so far that the grid refuses them (kivfile_make_fixtures
# --far-jumps); the one at the limit gives four million rows and is read by the Python tests.
FAR_JUMPS = ["vistrel_sample_beyond_i4.csv", "vistrel_lost_beyond_limit.csv"]


@dataclass(frozen=True)
class Case:
    path: str
    time_format: str = "old"
    window: tuple = ()  # (name, value) pairs of WINDOWS
    lost: str = "drop"
    invalid: str = "keep"
    rate: float = None

    def options(self):
        return dict(self.window)

    def __str__(self):
        window = ",".join(f"{k}={v}" for k, v in self.window) or "whole"
        rate = f" rate={self.rate}" if self.rate is not None else ""
        return f"{os.path.basename(self.path)} {self.time_format} {window} lost={self.lost} invalid={self.invalid}{rate}"


@dataclass
class Refusal:
    kind: str  # "usage", "damaged" or "open"
    message: str = ""


@dataclass
class Columns:
    """A read: per item (in item order) its values, missing ones None; the recording times where
    the front end gives them."""
    names: list
    values: list
    times: list = None
    singles: set = field(default_factory=set)  # the items held as 32-bit floats


def _plain(value):
    if value is None or value is pandas.NA or value is numpy.ma.masked:
        return None
    if isinstance(value, (bytes, numpy.bytes_)):
        value = value.decode()
    if isinstance(value, str):
        return value or None
    value = float(value)
    return None if math.isnan(value) else value


# ---- the front ends ------------------------------------------------------------------------------

def _open(case):
    return kivfile.open(case.path, time_format=case.time_format, rate=case.rate)


def _refusal_of(error):
    if isinstance(error, ValueError):
        return Refusal("usage", str(error))
    if isinstance(error, kivfile.DamagedFileError):
        return Refusal("damaged", str(error))
    return Refusal("open", str(error))


def read_numpy(case):
    try:
        with _open(case) as f:
            out = f.to_numpy(**case.options(), recording_time=True, lost=case.lost, invalid=case.invalid)
            names = list(f.columns)
    except (kivfile.Error, ValueError) as error:
        return _refusal_of(error)
    values = [[None if gone else _plain(v) for v, gone in
               zip(numpy.ma.getdata(out[key]).tolist(), numpy.ma.getmaskarray(out[key]).tolist())]
              for key in names]
    singles = {i for i, key in enumerate(names) if out[key].dtype == numpy.float32}
    return Columns(names, values, [float(t) for t in out["recording_time"]], singles)


def read_pandas(case):
    try:
        with _open(case) as f:
            frame = f.to_pandas(**case.options(), index="recording_time", lost=case.lost, invalid=case.invalid)
    except (kivfile.Error, ValueError) as error:
        return _refusal_of(error)
    values = [[_plain(v) for v in frame.iloc[:, i].astype(object)] for i in range(frame.shape[1])]
    return Columns(list(frame.columns), values, [float(t) for t in frame.index])


def _cli():
    tool = os.environ.get("KIVFILE_CLI")
    if not tool:
        pytest.fail("KIVFILE_CLI is not set (run the tests through ctest)")
    return tool


def _cli_window(case):
    args = ["--time-format", case.time_format]
    options = case.options()
    if "segment" in options:
        args += ["--segment", str(options["segment"])]
    if "start_ms" in options:
        args += ["--from", str(options["start_ms"])]
    if "end_ms" in options:
        args += ["--to", str(options["end_ms"])]
    if case.rate is not None:
        args += ["--rate", repr(case.rate)]
    return args


EXIT_KINDS = {2: "usage", 3: "open", 4: "damaged"}


def read_cli(case):
    if case.lost != "drop" or case.invalid != "keep":
        return None  # the export writes the records as stored
    run = subprocess.run([_cli(), "export", case.path, "--bool", "numeric", *_cli_window(case)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return Refusal(EXIT_KINDS.get(run.returncode, f"exit {run.returncode}"), run.stderr)
    rows = list(csv.reader(io.StringIO(run.stdout)))
    names = rows[0]
    return Columns(names, [[_plain(row[i]) if row[i] == "" else _number_or_text(row[i]) for row in rows[1:]]
                           for i in range(len(names))])


def _number_or_text(text):
    try:
        return _plain(float(text))
    except ValueError:
        return text


def read_bids(case):
    # Whole segments on the grid, as recorded: no time window, no invalid values taken away.
    options = case.options()
    if case.lost != "nan" or case.invalid != "keep" or "start_ms" in options or "end_ms" in options:
        return None
    out = pathlib.Path(_BIDS_FOLDER[0]) / f"case{next(_BIDS_RUNS)}"
    args = [_cli(), "bids", case.path, "--out", str(out), "--subject", "01", "--task", "x", "--eye", "left",
            "--time-format", case.time_format]
    if "segment" in options:
        args += ["--segment", str(options["segment"])]
    if case.rate is not None:
        args += ["--rate", repr(case.rate)]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0:
        return Refusal(EXIT_KINDS.get(run.returncode, f"exit {run.returncode}"), run.stderr)
    # Per segment (run) and eye a physio file; its columns name their items. The eyes' files of
    # one run share the rows.
    by_run = {}
    for physio in sorted(out.rglob("*_physio.tsv.gz")):
        run_label = re.search(r"_run-(\d+)_", physio.name)
        sidecar = json.loads(physio.with_name(physio.name.replace(".tsv.gz", ".json")).read_text())
        with gzip.open(physio, "rt") as text:
            rows = [line.rstrip("\n").split("\t") for line in text]
        columns = by_run.setdefault(int(run_label.group(1)) if run_label else 1, {})
        for i, name in enumerate(sidecar["Columns"]):
            named = re.search(r"\(item (.+)\)$", sidecar.get(name, {}).get("Description", ""))
            if name != "timestamp" and not named:
                continue  # a column of no item of its own
            item = "recording_time" if name == "timestamp" else named.group(1)
            columns[item] = [None if row[i] == "n/a" else _plain(float(row[i])) for row in rows]
    if not by_run:
        return Columns([], [], [])
    items = [name for name in next(iter(by_run.values())) if name != "recording_time"]
    values = [sum((by_run[r][item] for r in sorted(by_run)), []) for item in items]
    times = sum((by_run[r]["recording_time"] for r in sorted(by_run)), [])
    return Columns(items, values, times)


_BIDS_FOLDER = []
_BIDS_RUNS = itertools.count()


def _kivread_options(case):
    options = ["timeFormat", case.time_format, "lost", case.lost, "invalid", case.invalid, "recordingTime", True]
    names = {"segment": "segment", "start_ms": "from", "end_ms": "to"}
    for key, value in case.options().items():
        options += [names[key], value]
    if case.rate is not None:
        options += ["rate", case.rate]
    return options


KIVREAD_KINDS = {"kivfile:usage": "usage", "kivfile:open": "open", "kivfile:read": "damaged"}


class KivreadBatch:
    """kivread of every case in one Octave run (kivread_cases.m), read back as asked."""

    def __init__(self, cases, folder):
        self.index = {case: n for n, case in enumerate(cases)}
        self.folder = pathlib.Path(folder)
        listing = self.folder / "cases.json"
        listing.write_text(json.dumps([{"path": c.path, "options": _kivread_options(c)} for c in cases]))
        octave, mex_folder = os.environ.get("KIVFILE_OCTAVE"), os.environ.get("KIVFILE_KIVREAD_DIR")
        if not octave or not mex_folder:
            pytest.fail("KIVFILE_OCTAVE and KIVFILE_KIVREAD_DIR are not set (run the tests through ctest)")
        here = pathlib.Path(__file__).parent
        subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--no-history", "--path", mex_folder,
                        "--path", str(here), "--eval", f"kivread_cases('{listing}', '{self.folder}')"],
                       check=True)

    def read(self, case):
        result = json.loads((self.folder / f"case_{self.index[case]}.json").read_text())
        if "error" in result:
            return Refusal(KIVREAD_KINDS.get(result["error"], result["error"]), result["message"])
        names = _as_list(result["columns"])
        data = result["data"]
        lost = [bool(v) for v in _as_list(data["lost"])]
        values = []
        for name in names:
            column = _as_list(data[name])
            # A logical item cannot hold a missing value: false in a lost row, which data.lost tells.
            if column and all(isinstance(v, bool) for v in column):
                column = [None if gone else v for v, gone in zip(column, lost)]
            values.append([_plain(v) for v in column])
        return Columns(names, values, [_plain(t) for t in _as_list(data["recording_time"])])


def _as_list(value):
    # jsonencode gives a one-element array as its element.
    return value if isinstance(value, list) else [value]


_KIVREAD = []


def read_kivread(case):
    return _KIVREAD[0].read(case)


FRONT_ENDS = {
    "pandas": read_pandas,
    "cli_export": read_cli,
    "kivread": read_kivread,
    "bids": read_bids,
}


# ---- the cases -----------------------------------------------------------------------------------

def _files(fixture_dir, far_jump_dir):
    written = sorted(str(p) for p in pathlib.Path(fixture_dir).iterdir() if p.name not in REFUSED_AT_OPEN)
    samples = os.environ.get("KIVFILE_SAMPLES")
    if not samples or not list(pathlib.Path(samples).glob("*.eyd")):
        pytest.fail("KIVFILE_SAMPLES names no folder of samples")
    bundled = sorted(str(p) for p in pathlib.Path(samples).iterdir() if p.suffix in {".eyd", ".ehd", ".csv"})
    return written + bundled + [str(pathlib.Path(far_jump_dir) / name) for name in FAR_JUMPS]


def _cases(files):
    cases = []
    for path in files:
        for time_format in ("old", "new"):
            for window in WINDOWS:
                for lost in ("drop", "nan"):
                    for invalid in ("keep", "nan"):
                        cases.append(Case(path, time_format, tuple(window.items()), lost, invalid))
    # A rate at which the records' times cannot be held: every front end refuses it as usage.
    cases.append(Case(files[0], rate=1e-320))
    cases.append(Case(files[0], lost="nan", rate=1e-320))
    return cases


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    tool = os.environ.get("KIVFILE_MAKE_FIXTURES")
    if not tool:
        pytest.fail("KIVFILE_MAKE_FIXTURES is not set (run the tests through ctest)")
    fixtures = tmp_path_factory.mktemp("fixtures")
    subprocess.run([tool, str(fixtures)], check=True, stdout=subprocess.DEVNULL)
    far = tmp_path_factory.mktemp("far_jumps")
    subprocess.run([tool, "--far-jumps", str(far)], check=True, stdout=subprocess.DEVNULL)
    cases = _cases(_files(fixtures, far))
    _BIDS_FOLDER[:] = [str(tmp_path_factory.mktemp("bids"))]
    _KIVREAD[:] = [KivreadBatch(cases, tmp_path_factory.mktemp("kivread"))]
    return cases


def _differences(front_end, case, got, want):
    """What differs between a front end's read and the reference's, or []."""
    if isinstance(want, Refusal) or isinstance(got, Refusal):
        if isinstance(want, Refusal) and isinstance(got, Refusal):
            return [] if got.kind == want.kind else [f"refused as {got.kind}, not {want.kind}: {got.message.strip()}"]
        if isinstance(want, Refusal):
            return [f"read where the reference refuses ({want.kind}: {want.message})"]
        return [f"refused ({got.kind}: {got.message.strip()})"]
    out = []
    if front_end != "bids" and len(got.names) != len(want.names):
        return [f"{len(got.names)} columns, not {len(want.names)}"]
    # BIDS names its columns by item and writes no texts; the others keep the item order.
    pairs = ([(want.names.index(name), i) for i, name in enumerate(got.names)] if front_end == "bids"
             else [(i, i) for i in range(len(want.names))])
    for w, g in pairs:
        mine, theirs = got.values[g], want.values[w]
        if w in want.singles:
            # A text or a double of a 32-bit float item stands for the float it rounds to.
            mine = [float(numpy.float32(v)) if isinstance(v, float) else v for v in mine]
        if mine != theirs:
            row = next((r for r, (a, b) in enumerate(zip(mine, theirs)) if a != b), min(len(mine), len(theirs)))
            a = mine[row] if row < len(mine) else "(no row)"
            b = theirs[row] if row < len(theirs) else "(no row)"
            out.append(f"{want.names[w]}: row {row} is {a!r}, not {b!r} ({len(mine)} rows, not {len(theirs)})")
    if got.times is not None and got.times != want.times:
        out.append("the recording times differ")
    return out


@pytest.mark.parametrize("front_end", sorted(FRONT_ENDS))
def test_every_front_end_gives_the_values_of_the_reference(cases, front_end):
    read = FRONT_ENDS[front_end]
    compared = 0
    failures = []
    for case in cases:
        got = read(case)
        if got is None:
            continue  # a read that this front end does not offer
        compared += 1
        for difference in _differences(front_end, case, got, read_numpy(case)):
            failures.append(f"{case}: {difference}")
    assert compared > 0
    assert not failures, f"{len(failures)} differences, the first:\n" + "\n".join(failures[:20])


def test_the_far_jumps_are_refused_alike_everywhere(cases):
    # The fuzz finding's file: lost rows whose "sample" an I4 cannot hold are damage in every
    # front end that puts rows on the grid, never a wrapped number.
    jump = next(c for c in cases if c.path.endswith("vistrel_sample_beyond_i4.csv") and c.lost == "nan"
                and not c.window and c.invalid == "keep" and c.time_format == "old")
    for name, read in [("numpy", read_numpy), *FRONT_ENDS.items()]:
        got = read(jump)
        if got is None:
            continue
        assert isinstance(got, Refusal) and got.kind == "damaged", name
        assert "2147483648" in got.message and "I4" in got.message, name
