"""Every front end gives the same values: each sample and fixture, in both time formats, through
a table of windows and with lost and invalid both ways, read by Python's to_numpy (the reference),
to_pandas, the command's export, kivread under Octave, the R package and the BIDS export; and the
same events: the command's `kivfile events`, kivread's and R's kiv_events against Python's
events(). A front end is one function in FRONT_ENDS (EVENT_FRONT_ENDS) that reads a case into its
columns (its events) or refuses it, and then must refuse it as the reference does, so that another
joins by adding its function and what it offers."""

import csv
import gzip
import io
import itertools
import json
import math
import os
import pathlib
import re
import shutil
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
    r_types: list = None  # per item the R type it is or maps to, where the front end says
    lost: list = None  # on the grid, per row whether it is a lost field's, where the front end says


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
    return Columns(names, values, [float(t) for t in out["recording_time"]], singles,
                   [_r_type_of(out[key]) for key in names])


def _r_type_of(column):
    """The R type that a column of this type maps to: integers that R's integer holds as integer
    (but a column holding -2147483648, R's NA, as double), the other numbers as double."""
    kind, size = column.dtype.kind, column.dtype.itemsize
    if kind == "b":
        return "logical"
    if kind == "f" or (kind == "u" and size >= 4) or (kind == "i" and size > 4):
        return "double"
    if kind in "iu":
        held = numpy.ma.compressed(numpy.ma.asarray(column))
        return "double" if held.size and held.min() == -2**31 else "integer"
    return "character"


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
        return Columns(names, values, [_plain(t) for t in _as_list(data["recording_time"])], lost=lost)

    def read_events(self, case):
        result = json.loads((self.folder / f"case_{self.index[case]}.json").read_text())
        if "error" in result:
            return Refusal(KIVREAD_KINDS.get(result["error"], result["error"]), result["message"])
        events = result["events"]
        columns = [_as_list(events[name]) for name in ("kind", "onset", "duration", "value", "text", "channel",
                                                        "segment", "record")]
        return [_event(kind, onset, duration, number if kind != "video" else text, channel, segment, record)
                for kind, onset, duration, number, text, channel, segment, record in zip(*columns)]


def _as_list(value):
    # jsonencode gives a one-element array as its element.
    return value if isinstance(value, list) else [value]


_KIVREAD = []


def read_kivread(case):
    return _KIVREAD[0].read(case)


def _required(*names):
    missing = [name for name in names if not os.environ.get(name)]
    if missing:
        pytest.fail(f"{', '.join(missing)} not set (run the tests through ctest)")
    return [os.environ[name] for name in names]


def install_r_package(folder):
    """The package of the checkout with this build's Makevars, installed into a library of its
    own as R CMD INSTALL does it for a user; the library's folder."""
    r, source, makevars = _required("KIVFILE_R", "KIVFILE_R_PACKAGE", "KIVFILE_R_MAKEVARS")
    folder = pathlib.Path(folder)
    stage, library = folder / "stage" / "kivfile", folder / "library"
    shutil.copytree(source, stage, ignore=shutil.ignore_patterns("*.o", "*.so", "Makevars"))
    shutil.copy(makevars, stage / "src" / "Makevars")
    library.mkdir()
    run = subprocess.run([r, "CMD", "INSTALL", "-l", str(library), str(stage)], capture_output=True, text=True)
    if run.returncode != 0:
        pytest.fail(f"R CMD INSTALL of the package failed:\n{run.stdout}\n{run.stderr}")
    return library


R_VALUES = {"lost": {"drop": "drop", "nan": "na"}, "invalid": {"keep": "keep", "nan": "na"}}


def _r_arguments(case, samples):
    arguments = [f"time_format={case.time_format}"]
    names = {"segment": "segment", "start_ms": "from_ms", "end_ms": "to_ms"}
    arguments += [f"{names[key]}={value}" for key, value in case.options().items()]
    if case.rate is not None:
        arguments.append(f"rate={case.rate!r}")
    if samples:
        arguments += [f"lost={R_VALUES['lost'][case.lost]}", f"invalid={R_VALUES['invalid'][case.invalid]}"]
    return arguments


class RBatch:
    """kiv_read of every case and kiv_events of every event case in one R run (r_cases.R), read
    back as asked."""

    def __init__(self, cases, event_cases, library, folder):
        (rscript,) = _required("KIVFILE_RSCRIPT")
        self.folder = pathlib.Path(folder)
        self.reads = {case: n for n, case in enumerate(cases)}
        self.events = {case: len(cases) + n for n, case in enumerate(event_cases)}
        lines = [["kiv_read", c.path, *_r_arguments(c, True)] for c in cases]
        lines += [["kiv_events", c.path, *_r_arguments(c, False)] for c in event_cases]
        listing = self.folder / "cases.tsv"
        listing.write_text("".join("\t".join(line) + "\n" for line in lines), encoding="utf-8")
        subprocess.run([rscript, "--vanilla", str(pathlib.Path(__file__).parent / "r_cases.R"), str(listing),
                        str(self.folder)], check=True, env={**os.environ, "R_LIBS": str(library)})

    def _table(self, n):
        error = self.folder / f"case_{n}.error"
        if error.exists():
            kind, _, message = error.read_text(encoding="utf-8").partition("\n")
            return Refusal(kind, message)
        with open(self.folder / f"case_{n}.csv", newline="", encoding="utf-8") as text:
            rows = list(csv.reader(text))
        names, types = rows[0], rows[1]
        return names, types, [[_r_value(row[i], types[i]) for row in rows[2:]] for i in range(len(names))]

    def read(self, case):
        table = self._table(self.reads[case])
        if isinstance(table, Refusal):
            return table
        names, types, values = table
        # After the items: the recording time and, on the grid, the lost rows' flags.
        added = ["recording_time"] + (["lost"] if case.lost == "nan" else [])
        if names[len(names) - len(added):] != added:
            return Columns(names, values)
        items = len(names) - len(added)
        return Columns(names[:items], values[:items], values[items], r_types=types[:items],
                       lost=[v == 1.0 for v in values[items + 1]] if case.lost == "nan" else None)

    def read_events(self, case):
        table = self._table(self.events[case])
        if isinstance(table, Refusal):
            return table
        names, _, values = table
        column = dict(zip(names, values))
        return [_event(kind, onset, duration, number if kind != "video" else text, channel, segment, record)
                for kind, onset, duration, number, text, channel, segment, record in
                zip(*(column[name] for name in ("kind", "onset", "duration", "value", "text", "channel",
                                                  "segment", "record")))]


def _r_value(text, r_type):
    if text == "":
        return None  # NA (and an empty text, which the reference gives as None too)
    if text == "NaN":
        # R marks a missing value NA, where numpy and Octave put NaN: a NaN here is no missing
        # value and matches none.
        return text
    if r_type == "logical":
        return {"true": 1.0, "false": 0.0}[text]
    if r_type == "character":
        return text
    return _plain(float(text))


_R = []


def read_r(case):
    return _R[0].read(case)


FRONT_ENDS = {
    "pandas": read_pandas,
    "cli_export": read_cli,
    "kivread": read_kivread,
    "r": read_r,
    "bids": read_bids,
}


# ---- the events ----------------------------------------------------------------------------------

def _event(kind, onset, duration, value, channel, segment, record):
    """An event as every front end is compared on it: value is the video's path for "video",
    else the number; a missing channel is None."""
    value = _plain(value)
    if kind != "video" and isinstance(value, str):
        value = _plain(float(value))
    return (kind, _plain(onset), _plain(duration), value, _plain(channel), int(segment), int(record))


def events_python(case):
    try:
        with _open(case) as f:
            frame = f.events(**case.options())
    except (kivfile.Error, ValueError) as error:
        return _refusal_of(error)
    return [_event(*row) for row in frame[["kind", "onset", "duration", "value", "channel", "segment", "record"]]
            .itertuples(index=False)]


def events_cli(case):
    run = subprocess.run([_cli(), "events", case.path, *_cli_window(case)], capture_output=True, text=True)
    if run.returncode != 0:
        return Refusal(EXIT_KINDS.get(run.returncode, f"exit {run.returncode}"), run.stderr)
    rows = list(csv.DictReader(io.StringIO(run.stdout)))
    return [_event(r["kind"], float(r["onset"]), float(r["duration"]), r["value"], r["channel"], r["segment"],
                   r["record"]) for r in rows]


def events_kivread(case):
    return _KIVREAD[0].read_events(case)


def events_r(case):
    return _R[0].read_events(case)


EVENT_KINDS = {"mark", "xdat", "lost", "segment_start", "segment_end", "video", "blink", "track_loss"}

EVENT_FRONT_ENDS = {
    "cli_events": events_cli,
    "kivread": events_kivread,
    "r": events_r,
}


def _event_cases(cases):
    # Events take no lost or invalid: one case per file, time format and window.
    return [c for c in cases if c.lost == "drop" and c.invalid == "keep" and c.rate is None]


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
    library = install_r_package(tmp_path_factory.mktemp("r_package"))
    _R[:] = [RBatch(cases, _event_cases(cases), library, tmp_path_factory.mktemp("r"))]
    return cases


def _refusal_differences(got, want):
    """Where either refuses: what differs between the two refusals, or []."""
    if isinstance(want, Refusal) and isinstance(got, Refusal):
        return [] if got.kind == want.kind else [f"refused as {got.kind}, not {want.kind}: {got.message.strip()}"]
    if isinstance(want, Refusal):
        return [f"read where the reference refuses ({want.kind}: {want.message})"]
    return [f"refused ({got.kind}: {got.message.strip()})"]


def _differences(front_end, case, got, want):
    """What differs between a front end's read and the reference's, or []."""
    if isinstance(want, Refusal) or isinstance(got, Refusal):
        return _refusal_differences(got, want)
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
    if got.r_types is not None and got.r_types != want.r_types:
        out.append(f"the R types are {got.r_types}, not {want.r_types}")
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


def _event_differences(got, want):
    if isinstance(want, Refusal) or isinstance(got, Refusal):
        return _refusal_differences(got, want)
    out = [f"event {n}: {a}, not {b}" for n, (a, b) in enumerate(zip(got, want)) if a != b]
    if len(got) != len(want):
        out.append(f"{len(got)} events, not {len(want)}")
    return out


@pytest.mark.parametrize("front_end", sorted(EVENT_FRONT_ENDS))
def test_every_front_end_gives_the_events_of_the_reference(cases, front_end):
    read = EVENT_FRONT_ENDS[front_end]
    failures = []
    kinds = set()
    for case in _event_cases(cases):
        want = events_python(case)
        kinds |= set() if isinstance(want, Refusal) else {event[0] for event in want}
        failures += [f"{case}: {difference}" for difference in _event_differences(read(case), want)]
    # The files give every kind of event, so that none goes unchecked.
    assert kinds == EVENT_KINDS
    assert not failures, f"{len(failures)} differences, the first:\n" + "\n".join(failures[:20])


def test_r_and_kivread_flag_the_same_lost_rows(cases):
    # The reference gives no flags of its own: the two front ends that do are held to each other.
    grid = [c for c in cases if c.lost == "nan"]
    pairs = [(c, read_r(c), read_kivread(c)) for c in grid]
    pairs = [(c, r, m) for c, r, m in pairs if not isinstance(r, Refusal) and not isinstance(m, Refusal)]
    assert any(any(r.lost) for _, r, _ in pairs)
    assert [str(c) for c, r, m in pairs if r.lost != m.lost] == []
