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
"""

import os
import warnings

from . import _kivfile

Error = _kivfile.Error

__all__ = ["Error", "File", "open"]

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
        return max(1, len(os.sched_getaffinity(0)))
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return min(threads, 1024)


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
    milliseconds from each segment's start: start_ms positions with FindRecordByTime, and
    reading stops before the record that FindRecordByTime gives for end_ms. A window that
    opens before a segment's first record starts at that record. A segment is read by its
    record count from GetSegmentInfo.
    """

    def __init__(self, path, time_format="old", rate=None):
        if time_format not in _TIME_FORMATS:
            raise ValueError(f'time_format must be "old" or "new", not {time_format!r}')
        path = os.fspath(path)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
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
    def _window(self, segment, start_ms, end_ms):
        self._check_open()
        return (
            _check_int32("segment", segment),
            _check_int32("start_ms", start_ms),
            _check_int32("end_ms", end_ms),
        )

    def records(self, segment=None, start_ms=None, end_ms=None):
        """Iterates the records of the window as tuples in item order, each value typed as its
        VARIANT: int (I1, UI1, I2, UI2, I4, UI4), float (R4, R8), bool (BOOL), str (BSTR).
        Starting another read of this file ends the iteration with RuntimeError."""
        return self._reader.records(*self._window(segment, start_ms, end_ms))

    def to_numpy(self, segment=None, start_ms=None, end_ms=None, threads=None, text_dtype="str"):
        """The records of the window as a dict of numpy arrays keyed by column name, filled
        in C++: I1 int8, UI1 uint8, I2 int16, UI2 uint16, I4 int32, UI4 uint32, R4 float32,
        R8 float64, BOOL bool, BSTR fixed-width str ("<U" of the longest text).

        threads: how many threads may parse a Vistrel file (default: the CPUs this process
          may run on); the result is the same for any number.
        text_dtype: "str" (the default) or "bytes", which gives text columns as "S" of the
          longest text and raises ValueError for a text that is not ASCII."""
        if text_dtype not in ("str", "bytes"):
            raise ValueError(f'text_dtype must be "str" or "bytes", not {text_dtype!r}')
        arrays = self._reader.columns(
            *self._window(segment, start_ms, end_ms), _thread_count(threads), text_dtype == "bytes"
        )
        return dict(zip(self._columns, arrays))

    def to_pandas(self, segment=None, start_ms=None, end_ms=None, threads=None):
        """The records of the window as a pandas DataFrame with the columns of to_numpy
        (text columns become object columns of str)."""
        import pandas

        arrays = self.to_numpy(segment, start_ms, end_ms, threads=threads)
        return pandas.DataFrame(arrays, columns=self._columns)


def open(path, time_format="old", rate=None):  # noqa: A001 - the package's entry point
    """Opens a data file for reading.

    time_format: "old" (items "time" and "total_secs") or "new" ("time_secs"). The library
      keeps one time format for the whole process; the file object sets its own at the open
      and again before each record it reads.
    rate: an exact update rate in records per second (SetExactUpdateRate), set right after
      the open; it changes the times of records and the records that time windows select.
    Raises kivfile.Error when the library refuses the file.
    """
    return File(path, time_format=time_format, rate=rate)
