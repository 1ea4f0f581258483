"""Many recordings as one dask DataFrame, one partition per file, read wherever Dask runs its tasks:
the local scheduler, or the workers of a dask.distributed cluster.

    from dask.distributed import Client
    import kivfile.dask

    with Client("tcp://scheduler:8786"):          # or Client(LocalCluster(...))
        frame, failures = kivfile.dask.read_recordings(paths, errors="keep", time_format="new", lost="nan")
        frame, failures = dask.compute(frame, failures)

Each task opens its file in the process that runs it: the library's time format and last-error text
belong to a process, and a worker process reads one file at a time per thread under the library's
lock, so files read in parallel in separate worker processes.
"""

import os
import warnings

import numpy

from ._optional import need

OPEN_OPTIONS = ("time_format", "rate")
FAILURE_COLUMNS = ("file", "operation", "segment", "record", "reason", "rows_kept")


def _split(options):
    open_options = {k: v for k, v in options.items() if k in OPEN_OPTIONS}
    read_options = {k: v for k, v in options.items() if k not in OPEN_OPTIONS}
    return open_options, read_options


def _failure_row(path, error, rows_kept):
    return {
        "file": path,
        "operation": getattr(error, "operation", None) or type(error).__name__,
        "segment": getattr(error, "segment", None),
        "record": getattr(error, "record", None),
        "reason": getattr(error, "reason", None) or str(error),
        "rows_kept": rows_kept,
    }


def _read(path, errors, options):
    """One file's rows, and the failures met while reading it (errors="keep")."""
    import kivfile

    open_options, read_options = _split(options)
    if errors == "raise":
        with kivfile.open(path, **open_options) as f:
            return f.to_pandas(**read_options), []
    failures = []
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", kivfile.DamagedFileWarning)
            with kivfile.open(path, **open_options) as f:
                frame = f.to_pandas(errors="keep", **read_options)
        # Every warning counts: damage (a DamagedFileWarning, with its kivfile.Error) and the
        # texts of message boxes that the open raised.
        for warning in caught:
            error = getattr(warning.message, "error", None)
            if error is not None:
                failures.append(_failure_row(path, error, len(frame)))
            else:
                failures.append(dict(_failure_row(path, warning.message, len(frame)), operation="OpenFileForReading"))
    except kivfile.Error as error:
        frame = None
        failures.append(_failure_row(path, error, 0))
    return frame, failures


def _probe(path, errors, options):
    """The column keys and dtypes that a read of the file gives (an empty read), or None for a file
    that cannot be opened when errors="keep"."""
    import kivfile

    open_options, read_options = _split(options)
    read_options = dict(read_options, start_ms=0, end_ms=0)
    read_options.pop("segment", None)
    try:
        with kivfile.open(path, **open_options) as f:
            empty = f.to_pandas(**read_options)
    except kivfile.Error:
        if errors == "raise":
            raise
        return None
    return [(key, empty[key].dtype) for key in empty.columns], empty.index.dtype


def _union(probes):
    """The columns of every file in first-seen order, each with one dtype for all partitions: its
    own where every file has it with that dtype, else one that holds the values of every file and
    a missing value (float64 for numbers of different types, pandas' nullable dtypes for integers
    and booleans, object for the rest)."""
    pandas = need("pandas", "kivfile.dask.read_recordings")
    seen = {}
    for probe in probes:
        if probe is None:
            continue
        for key, dtype in probe[0]:
            seen.setdefault(key, []).append(dtype)
    present = sum(1 for probe in probes if probe is not None)
    dtypes = {}
    for key, types in seen.items():
        if all(dtype == types[0] for dtype in types):
            dtypes[key] = types[0] if len(types) == present else _nullable(pandas, types[0])
            continue
        kinds = {getattr(dtype, "kind", "O") for dtype in types}
        if kinds <= {"f", "i", "u"}:
            dtypes[key] = numpy.dtype(numpy.float64) if "f" in kinds else pandas.Int64Dtype()
        elif kinds == {"b"}:
            dtypes[key] = pandas.BooleanDtype()
        else:
            dtypes[key] = numpy.dtype(object)
    return dtypes


def _nullable(pandas, dtype):
    """A dtype that holds the same values and a missing one."""
    if isinstance(dtype, numpy.dtype):
        if dtype.kind == "f":
            return dtype
        if dtype.kind in "iu":
            return pandas.api.types.pandas_dtype(("Int" if dtype.kind == "i" else "UInt") + str(dtype.itemsize * 8))
        if dtype.kind == "b":
            return pandas.BooleanDtype()
        return numpy.dtype(object)
    return dtype  # pandas' nullable dtypes hold missing values already


def _partition(path, errors, options, dtypes, categories):
    """A file's rows with every column of the union, and its failures."""
    pandas = need("pandas", "kivfile.dask.read_recordings")
    frame, failures = _read(path, errors, options)
    if frame is None:
        frame = pandas.DataFrame(index=pandas.RangeIndex(0))
    out = pandas.DataFrame(index=frame.index)
    out["file"] = pandas.Categorical([path] * len(frame), categories=categories)
    for key, dtype in dtypes.items():
        if key in frame.columns:
            out[key] = frame[key].astype(dtype)
        else:
            out[key] = pandas.Series(None, index=frame.index, dtype=dtype)
    return out, pandas.DataFrame(failures, columns=list(FAILURE_COLUMNS)).astype(_failure_dtypes())


def _failure_dtypes():
    return {"file": object, "operation": object, "segment": "Int64", "record": "Int64", "reason": object, "rows_kept": "int64"}


def read_recordings(paths, errors="raise", **read_options):
    """The records of many files as one dask.dataframe.DataFrame, one partition per file, with a
    categorical "file" column first and then the union of the files' columns in first-seen order
    (missing values where a file lacks one). read_options are those of kivfile.open (time_format,
    rate) and of File.to_pandas (segment, start_ms, end_ms, lost, invalid, index).

    errors="raise": a file that cannot be read raises its kivfile.Error (which names the file)
      when the frame is computed.
    errors="keep": returns (frame, failures); a damaged file's good rows stay in the frame, and
      each file that warned or failed has a row in failures (file, operation, segment, record,
      reason, rows_kept), a dask DataFrame of its own: dask.compute(frame, failures) reads every
      file once.
    """
    dask = need("dask", "kivfile.dask.read_recordings")
    dd = need("dask.dataframe", "kivfile.dask.read_recordings")
    pandas = need("pandas", "kivfile.dask.read_recordings")
    if errors not in ("raise", "keep"):
        raise ValueError(f'errors must be "raise" or "keep", not {errors!r}')
    paths = [os.fsdecode(os.fspath(p)) for p in paths]
    if not paths:
        raise ValueError("read_recordings needs at least one path")
    probes = dask.compute(*[dask.delayed(_probe, pure=True)(p, errors, read_options) for p in paths])
    dtypes = _union(probes)
    categories = list(dict.fromkeys(paths))
    parts = [dask.delayed(_partition, pure=True, nout=2)(p, errors, read_options, dtypes, categories) for p in paths]
    meta = pandas.DataFrame({"file": pandas.Categorical([], categories=categories)})
    for key, dtype in dtypes.items():
        meta[key] = pandas.Series([], dtype=dtype)
    frame = dd.from_delayed([part[0] for part in parts], meta=meta, verify_meta=False)
    if errors == "raise":
        return frame
    failure_meta = pandas.DataFrame(columns=list(FAILURE_COLUMNS)).astype(_failure_dtypes())
    failures = dd.from_delayed([part[1] for part in parts], meta=failure_meta, verify_meta=False)
    return frame, failures
