"""Eye-tracker recordings (Zaltor, Mirvex and Vistrel files) as Python values, numpy arrays
and pandas DataFrames, read through the library's interface IKIVFile.

    import kivfile
    with kivfile.open("recording.eyd", time_format="new") as f:
        print(f.header["update_rate"], f.items)
        frame = f.to_pandas(segment=1, start_ms=1000, end_ms=2000)

The time format (old: "time" text plus "total_secs"; new: "time_secs" only) belongs to the whole
library, not to one file. Each file object sets its own format when it opens the file and again
before every record it reads, so files opened with different formats can be read side by side.
Calls into the library from several threads are serialised; run files in parallel in separate
processes (see examples/dask_many_files.py).

A time window (start_ms, end_ms) selects, in each segment, the records whose time t in seconds
from the segment's start satisfies start_ms / 1000 <= t < end_ms / 1000: t is (video field - 1)
/ rate for Zaltor and Mirvex files (their "time_secs") and (record - 1) / rate for Vistrel files,
with the rate in use (the exact rate given to open() included). The command kivfile's --from
and --to select the same records: both call the same C++ code.

The recording time (to_pandas(index="recording_time"), to_numpy(recording_time=True)) is in
seconds on the recording's own clock, the same in all three formats: the segment's start time
plus t for Zaltor and Mirvex files (counting the video fields lost before a Zaltor record, so
that it equals "total_secs" while no exact rate is set), the time stamp's seconds for Vistrel.

For analysis: lost="nan" puts a read on the file's rate grid (a row for every video field, the
lost ones missing but for their place and times), invalid="nan" takes away the gaze and pupil
values where the pupil was not recognised; File.events() gives marks, external data changes,
lost intervals, segment bounds, the scene video, and blinks and track losses per eye; File.to_mne(), File.plot() and
File.plot_gaze() need MNE-Python and matplotlib; kivfile.dask.read_recordings reads many files
on a Dask cluster.
"""

import os
import warnings

from . import _grid, _kivfile


class Error(Exception):
    """A call into the library failed.

    Attributes (None where they do not apply):
      path       the file
      operation  the IKIVFile method that failed ("OpenFileForReading", "ReadDataRecord", ...)
      segment    the segment
      record     the video field number (the record number of a Vistrel file)
      overtime   the overtime entry, for GetOvertimeInfo
      hresult    the HRESULT as an unsigned number
      reason     the library's text; where it gave none, a text that names the step that failed
    """

    path = None
    operation = None
    segment = None
    record = None
    overtime = None
    hresult = None
    reason = None


class FileNotFound(Error, FileNotFoundError):
    """The file does not exist."""


class IsAFolder(Error, IsADirectoryError):
    """The path names a folder."""


class NotPermitted(Error, PermissionError):
    """The file exists but may not be read."""


class DamagedFileError(Error):
    """The file opened, but a segment, an overtime entry or a record cannot be read."""


class NoSuchSegment(Error, ValueError):
    """A segment that the file does not have was asked for: a usage error, as in kivfile and
    kivread. The attribute segments holds the segments the file has (a range from 1)."""

    segments = range(0)


class DamagedFileWarning(UserWarning):
    """A read with errors="keep" ended early at damage; the records before it were kept.
    The attribute error holds the kivfile.Error that ended the read."""

    def __init__(self, message, error=None):
        super().__init__(message)
        self.error = error


_kivfile.set_error_types(Error, FileNotFound, IsAFolder, NotPermitted, DamagedFileError)

__all__ = [
    "DamagedFileError",
    "DamagedFileWarning",
    "Error",
    "File",
    "FileNotFound",
    "IsAFolder",
    "NoSuchSegment",
    "NotPermitted",
    "open",
    "__version__",
]

__version__ = _kivfile.version()

_TIME_FORMATS = {"old": False, "new": True}
_INT32 = (-(2**31), 2**31 - 1)


def _check_int32(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int or None, not {type(value).__name__}")
    if not _INT32[0] <= value <= _INT32[1]:
        raise ValueError(f"{name} {value} does not fit a 32-bit signed integer")
    return value


def _thread_count(threads):
    if threads is None:
        # The CPUs this process may run on, where the system tells them.
        allowed = getattr(os, "sched_getaffinity", None)
        return max(1, len(allowed(0)) if allowed is not None else (os.cpu_count() or 1))
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return min(threads, 1024)


def _check_errors(errors):
    if errors not in ("raise", "keep"):
        raise ValueError(f'errors must be "raise" or "keep", not {errors!r}')
    return errors == "keep"


def _warn_damaged(error, stacklevel):
    where = f"segment {error.segment}, record {error.record}" if error.record is not None else (
        f"segment {error.segment}" if error.segment is not None else "")
    message = f"{error.path}: the read ended early at {where or error.operation}: {error.reason}; " \
        "the records before it are kept"
    warnings.warn(DamagedFileWarning(message, error), stacklevel=stacklevel + 1)


def _unique_names(items):
    """Item names as column keys; a name that repeats gets ".1", ".2", ... as pandas does.
    The rule is the library client layer's, which kivfile export --columns uses too."""
    return list(_kivfile.column_keys(list(items)))


class File:
    """One open data file. Use it as a context manager or call close().

    Attributes and properties:
      header     dict of the twelve fields of KIVFile_HeaderData
      items      the item names, in record order
      columns    the item names as unique column keys (repeats get ".1", ".2", ...)
      segments   list of dicts per segment: segment, numberDataRecords, startTime, stopTime,
                 startVideoAnnotationCount, startVideoAnnotationCountRightEye
      overtimes  list of dicts per overtime entry: overtimeNo, overtimeCount, segment,
                 videoFieldCount, fileFieldCount
      video      (isCsvFile, videoFile, startRecord) as GetVideoFileInfo gives them
      messages   texts of message boxes the library raised while opening

    Reads take segment=None (all segments) or a segment number, and a time window in
    milliseconds from each segment's start (see the package's documentation for the rule; a
    window that ends before it starts is a ValueError). A segment is read by its record count
    from GetSegmentInfo. errors="raise" (the default) raises kivfile.Error at damage;
    errors="keep" returns the records read before it and issues a kivfile.DamagedFileWarning
    that names the path, the segment and the record: the same records that the command
    kivfile exports before it exits with status 4.
    """

    def __init__(self, path, time_format="old", rate=None):
        if time_format not in _TIME_FORMATS:
            raise ValueError(f'time_format must be "old" or "new", not {time_format!r}')
        path = os.fspath(path)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if not isinstance(path, str):
            raise TypeError(f"path must be str, bytes or os.PathLike, not {type(path).__name__}")
        self.path = path
        self.time_format = time_format
        self._reader = _kivfile.open_reader(
            path, _TIME_FORMATS[time_format], None if rate is None else float(rate)
        )
        self._items = list(self._reader.items)
        self._columns = list(self._reader.column_keys)
        for message in self._reader.open_messages:
            warnings.warn(message, RuntimeWarning, stacklevel=3)

    # -- life cycle --------------------------------------------------------------------------
    def close(self):
        """Closes the file; a second call does nothing."""
        self._reader.close()

    @property
    def closed(self):
        return self._reader.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self._items)} items"
        return f"<kivfile.File {self.path!r} {self.time_format} time format, {state}>"

    def _check_open(self):
        if self._reader.closed:
            raise ValueError("I/O operation on a closed file")

    # -- what the file is --------------------------------------------------------------------
    @property
    def items(self):
        return list(self._items)

    @property
    def columns(self):
        return list(self._columns)

    @property
    def header(self):
        self._check_open()
        return self._reader.header()

    @property
    def segments(self):
        self._check_open()
        return self._reader.segments()

    @property
    def overtimes(self):
        self._check_open()
        return self._reader.overtimes()

    @property
    def video(self):
        self._check_open()
        return self._reader.video()

    @property
    def messages(self):
        return list(self._reader.open_messages)

    # -- records -----------------------------------------------------------------------------
    def _check_segment(self, segment):
        """The segment, when the file has it (or None); NoSuchSegment otherwise."""
        segment = _check_int32("segment", segment)
        count = self._reader.segment_count
        if segment is not None and not 1 <= segment <= count:
            has = ("the file has no segments" if count <= 0 else "the file has segment 1 only" if count == 1
                   else f"the file has segments 1 to {count}")
            error = NoSuchSegment(f"{self.path}: there is no segment {segment}; {has}")
            error.path = self.path
            error.operation = "GetSegmentInfo"
            error.segment = segment
            error.reason = f"there is no segment {segment}; {has}"
            error.segments = range(1, max(count, 0) + 1)
            raise error
        return segment

    def _window(self, segment, start_ms, end_ms):
        self._check_open()
        return (
            self._check_segment(segment),
            _check_int32("start_ms", start_ms),
            _check_int32("end_ms", end_ms),
        )

    def records(self, segment=None, start_ms=None, end_ms=None, errors="raise", lost="drop", invalid="keep"):
        """Iterates the records of the window as tuples in item order, each value typed as its
        VARIANT: int (I1, UI1, I2, UI2, I4, UI4), float (R4, R8), bool (BOOL), str (BSTR).
        Starting another read of this file ends the iteration with RuntimeError.
        lost="nan" and invalid="nan" as in to_numpy; a missing value is then NaN in a float
        item and None in any other (the window is read whole before the first tuple)."""
        _grid.check_choices(lost, invalid)
        if lost != "drop" or invalid != "keep":
            values, masks, _ = self._analysed(segment, start_ms, end_ms, None, "str", errors, lost, invalid, False, 3)
            return _grid.rows(values, masks)
        keep = _check_errors(errors)
        running = self._reader.records(*self._window(segment, start_ms, end_ms))
        if not keep:
            return running
        return self._keeping(running)

    def _keeping(self, running):
        try:
            yield from running
        except Error as error:
            _warn_damaged(error, stacklevel=3)

    def _columns_of(self, segment, start_ms, end_ms, threads, text_dtype, errors):
        if text_dtype not in ("str", "bytes"):
            raise ValueError(f'text_dtype must be "str" or "bytes", not {text_dtype!r}')
        keep = _check_errors(errors)
        return self._reader.columns(
            *self._window(segment, start_ms, end_ms), _thread_count(threads), text_dtype == "bytes", keep
        )

    def _analysed(self, segment, start_ms, end_ms, threads, text_dtype, errors, lost, invalid, times, stacklevel):
        """The columns of a read with the rate grid and the invalid values applied (see _grid),
        and the recording times of the rows when times is set."""
        arrays, failure = self._columns_of(segment, start_ms, end_ms, threads, text_dtype, errors)
        window = self._window(segment, start_ms, end_ms)
        keep = _check_errors(errors)
        values, masks, row_times, refused = _grid.apply(self, window, arrays, lost, invalid, times, keep)
        # Lost rows refused end the read before the rows where a failed read stopped.
        if refused is not None:
            failure = refused
        if failure is not None:
            _warn_damaged(failure, stacklevel=stacklevel)
        return values, masks, row_times

    def rate_in_use(self):
        """The record rate in use, in records per second: the exact rate given to open(),
        else the file's own."""
        self._check_open()
        return _kivfile.rate_in_use(self._reader)

    def to_numpy(self, segment=None, start_ms=None, end_ms=None, threads=None, text_dtype="str", errors="raise",
                 recording_time=False, lost="drop", invalid="keep"):
        """The records of the window as a dict of numpy arrays keyed by column name, filled
        in C++: I1 int8, UI1 uint8, I2 int16, UI2 uint16, I4 int32, UI4 uint32, R4 float32,
        R8 float64, BOOL bool, BSTR fixed-width str ("<U" of the longest text).

        threads: how many threads may parse a Vistrel file (default: the CPUs this process
          may run on); the result is the same for any number.
        text_dtype: "str" (the default) or "bytes", which gives text columns as "S" of the
          longest text and raises ValueError for a text that is not ASCII.
        errors: "raise" or "keep" (see the class).
        recording_time: True adds the array "recording_time" (float64, seconds on the
          recording's clock).
        lost: "drop" (the records as stored) or "nan": the rate grid, one row for every video
          field (Vistrel: frame) from a segment's first record read to its last, the lost ones
          with their segment, field number and times filled in and no other value. More than
          2**22 lost rows in the read, or a lost row whose number its item's type cannot hold
          (a frame number that jumps far), raise DamagedFileError naming the path, segment and
          record before the loss (errors="keep": the rows before it, with a warning).
        invalid: "keep" or "nan": an eye's gaze and pupil values are missing where its pupil
          recognition item is false.
        With lost="nan" or invalid="nan" a missing value is NaN in a float column, and the
        integer, boolean and text columns that can miss one are numpy.ma masked arrays."""
        _grid.check_choices(lost, invalid)
        if lost != "drop" or invalid != "keep":
            values, masks, row_times = self._analysed(
                segment, start_ms, end_ms, threads, text_dtype, errors, lost, invalid, recording_time, 3)
            out = _grid.to_masked(values, masks)
            if recording_time:
                out["recording_time"] = row_times
            return out
        arrays, failure = self._columns_of(segment, start_ms, end_ms, threads, text_dtype, errors)
        out = dict(zip(self._columns, arrays))
        if recording_time:
            out["recording_time"] = self._recording_times(arrays)
        if failure is not None:
            _warn_damaged(failure, stacklevel=2)
        return out

    def _recording_times(self, arrays):
        import numpy

        item = self._reader.time_item
        if item >= 0:
            return numpy.asarray(arrays[item], dtype=numpy.float64).copy()
        if len(arrays[0]) == 0:
            return numpy.zeros(0, dtype=numpy.float64)
        skip = self._reader.skip_item
        return self._reader.recording_times(arrays[0], arrays[1], arrays[skip] if skip >= 0 else None)

    def to_pandas(self, segment=None, start_ms=None, end_ms=None, threads=None, errors="raise", index=None,
                  lost="drop", invalid="keep"):
        """The records of the window as a pandas DataFrame with the columns of to_numpy
        (text columns become object columns of str). index=None keeps pandas' default index;
        index="recording_time" makes the recording time (seconds on the recording's clock)
        the index, named "recording_time". lost and invalid as in to_numpy: a missing value is
        NaN in a float column, and integer and boolean columns that can miss one take pandas'
        nullable dtypes (Int16, boolean, ...), text columns pandas.NA."""
        import pandas

        if index not in (None, "recording_time"):
            raise ValueError(f'index must be None or "recording_time", not {index!r}')
        _grid.check_choices(lost, invalid)
        if lost != "drop" or invalid != "keep":
            values, masks, row_times = self._analysed(
                segment, start_ms, end_ms, threads, "str", errors, lost, invalid, index is not None, 3)
            rows = pandas.RangeIndex(len(next(iter(values.values()))) if values else 0)
            # Joined by concat without a copy: the DataFrame constructor would consolidate the
            # columns into blocks, which at the lost-row limit took three times the columns' memory.
            series = [_grid.to_series(pandas, key, values[key], masks.get(key), rows) for key in self._columns]
            frame = pandas.concat(series, axis=1, copy=False) if series else pandas.DataFrame(index=rows)
            if index == "recording_time":
                frame.index = pandas.Index(row_times, name="recording_time")
            return frame
        arrays, failure = self._columns_of(segment, start_ms, end_ms, threads, "str", errors)
        frame = pandas.DataFrame(dict(zip(self._columns, arrays)), columns=self._columns)
        if index == "recording_time":
            frame.index = pandas.Index(self._recording_times(arrays), name="recording_time")
        if failure is not None:
            _warn_damaged(failure, stacklevel=2)
        return frame


    # -- analysis -------------------------------------------------------------------------------
    def events(self, segment=None, start_ms=None, end_ms=None):
        """The events of the window as a pandas DataFrame, in the order of their onsets within
        each segment: onset (recording time, s), duration (s), kind ("mark", "xdat", "lost",
        "segment_start", "segment_end", "video", "blink", "track_loss"), value (the mark, the new
        XDAT value, the fields lost, the segment's number, the video's path, the last record of a
        blink or track loss), channel (the item of a mark or XDAT event, the eye's pupil
        recognition item of a blink or track loss, else None), segment and record (for a blink
        or track loss its first). A run of samples without a recognised pupil is a blink when it
        lasts at most 0.5 s, else a track loss. `kivfile events FILE` writes the same table."""
        import pandas

        rows = _kivfile.read_events(self._reader, *self._window(segment, start_ms, end_ms))
        frame = pandas.DataFrame(rows, columns=_EVENT_COLUMNS)
        return frame.astype({"onset": "float64", "duration": "float64", "kind": object, "value": object,
                             "channel": object, "segment": "int32", "record": "int64"})

    def to_bids(self, out, subject, task, session=None, segment=None, datatype="beh", eye=None, overwrite=False,
                screen_size=None, screen_resolution=None, screen_distance=None, screen_origin=None):
        """Writes the file as BIDS eye-tracking data into the dataset folder out, as
        `kivfile bids` does (the same C++ code): per segment (run-<segment> when the file has
        several) and per recorded eye (recording-eye1 the left, eye2 the right) a headerless
        _physio.tsv.gz on the rate grid (lost fields n/a) with its JSON sidecar, the events as
        _physioevents.tsv.gz with theirs, per segment the task's _events.tsv and _events.json,
        dataset_description.json where the folder has none, and the _physioevents files in the
        dataset's .bidsignore. datatype: "beh", "eeg", "ieeg" or "nirs". eye ("left" or "right")
        names the eye of a monocular file whose items do not say, or the one eye to write.
        screen_size (width, height in metres), screen_resolution (width, height in pixels),
        screen_distance (metres) and screen_origin ("top-left", "center", ...) go into the
        StimulusPresentation of _events.json. Returns the paths written.

        Every file is written under a temporary name and put in place only when all are
        complete; a link or special file in the dataset's tree is refused. Raises ValueError
        (kivfile.Error for a bad label) for bad arguments, an empty out, a NUL byte in it, or out
        naming the input; FileExistsError for a file the dataset has, unless overwrite=True;
        PermissionError for a folder that may not be written; OSError otherwise."""
        self._check_open()
        for name, label in (("subject", subject), ("task", task), ("session", session)):
            if label is not None and not isinstance(label, str):
                raise TypeError(f"{name} must be a str, not {type(label).__name__}")
        if eye not in (None, "left", "right"):
            raise ValueError(f'eye must be None, "left" or "right", not {eye!r}')
        out = os.fsdecode(out)
        if out == "":
            raise ValueError("out is empty: name the dataset's folder")
        for name, pair in (("screen_size", screen_size), ("screen_resolution", screen_resolution)):
            if pair is not None and (isinstance(pair, (str, bytes)) or len(pair) != 2):
                raise ValueError(f"{name} is a (width, height) pair, not {pair!r}")
        return _kivfile.write_bids(self._reader, out, subject, task, session,
                                   self._check_segment(segment), datatype, eye, bool(overwrite),
                                   screen_size, screen_resolution, screen_distance, screen_origin)

    def to_mne(self, segment=None, per_segment=False, invalid="keep"):
        """The rate grid (lost fields NaN) as an mne.io.RawArray at the rate in use, on the
        recording's clock (raw.first_time is the first sample's recording time), meas_date from
        the header's creation time where it has one. One channel per numeric item and per
        recognition flag (1 recognised, 0 not): "eyegaze" (with eye and axis) and "pupil" where
        the running MNE has them, else "misc". The events become annotations, one description per
        kind ("mark/3" while a kind has few values; lost fields "BAD_lost", blinks "BAD_blink",
        track losses "BAD_track_loss" on the eye's channels). With segment=None the segments lie
        at their times, the time between them NaN under "BAD_ACQ_SKIP"; per_segment=True gives a
        list with one Raw per segment instead. invalid as in to_numpy. Needs MNE-Python."""
        from . import _grid, _mne

        self._check_open()
        _grid.check_choices("drop", invalid)
        self._check_segment(segment)
        return _mne.to_mne(self, segment, per_segment=per_segment, invalid=invalid)

    def plot(self, segment=None, ax=None):
        """Gaze and pupil against recording time as a matplotlib Figure (see kivfile.plot)."""
        from . import plot

        self._check_open()
        self._check_segment(segment)
        return plot.plot(self, segment=segment, ax=ax)

    def plot_gaze(self, segment=None, ax=None, kind="points", eye=None, bins=40):
        """The 2-D gaze positions as a matplotlib Figure (see kivfile.plot)."""
        from . import plot

        self._check_open()
        self._check_segment(segment)
        return plot.plot_gaze(self, segment=segment, ax=ax, kind=kind, eye=eye, bins=bins)


_EVENT_COLUMNS = ["onset", "duration", "kind", "value", "channel", "segment", "record"]


def open(path, time_format="old", rate=None):  # noqa: A001 - the package's entry point
    """Opens a data file for reading.

    time_format: "old" (items "time" and "total_secs") or "new" ("time_secs"). The library
      keeps one time format for the whole process; the file object sets its own at the open
      and again before each record it reads.
    rate: an exact update rate in records per second (SetExactUpdateRate), set right after
      the open; it changes the times of records and the records that time windows select.
    path: str, bytes or os.PathLike.
    Raises kivfile.Error when the library refuses the file: kivfile.FileNotFound (also a
    FileNotFoundError) for a file that does not exist, kivfile.IsAFolder (an IsADirectoryError)
    for a folder, kivfile.NotPermitted (a PermissionError) for a file that may not be read.
    """
    return File(path, time_format=time_format, rate=rate)
