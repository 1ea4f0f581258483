"""The rate grid and the invalid samples on the columns of a read.

lost="nan" puts the records read on the file's rate grid: one row for every video field (every
scene-camera frame of a Vistrel file) from a segment's first record read to its last. A row of a
lost field has its segment, its field number and its time items filled in (by the client layer,
as for every client) and no other value: NaN in float columns, a masked or missing value in
the others.

invalid="nan" takes away the gaze and pupil values of an eye in the records where that eye's
pupil recognition item is false.
"""

import numpy

from . import _kivfile

LOST_CHOICES = ("drop", "nan")
# The rules of the grid layout by which a lost row holds a number (the others: nothing, or a text).
NUMBER_RULES = ("segment", "step", "field_time", "segment_time", "stamp_time")
INVALID_CHOICES = ("keep", "nan")


def check_choices(lost, invalid):
    if lost not in LOST_CHOICES:
        raise ValueError(f'lost must be "drop" or "nan", not {lost!r}')
    if invalid not in INVALID_CHOICES:
        raise ValueError(f'invalid must be "keep" or "nan", not {invalid!r}')


def _is_float(array):
    return array.dtype.kind == "f"


def _place_columns(file, arrays, times):
    """The segment, field and skip columns that place the records read, as the grid wants them."""
    items = file.items
    columns = file.columns
    count = len(times)
    carries = len(items) > 1 and items[0] == "segment" and items[1] == "video_field_#"
    if carries:
        segments = arrays[columns[0]].astype(numpy.int64)
        fields = arrays[columns[1]].astype(numpy.int64)
    else:
        segments = numpy.ones(count, dtype=numpy.int64)
        frame = items.index("frame") if "frame" in items else None
        fields = arrays[columns[frame]].astype(numpy.int64) if frame is not None else numpy.arange(1, count + 1)
    skip_item = file._skip_item()
    skips = arrays[columns[skip_item]].astype(numpy.int64) if skip_item >= 0 else None
    return segments, fields, skips


def build_grid(file, arrays, times):
    """The client layer's grid of the records read (arrays as to_numpy gives them)."""
    segments, fields, skips = _place_columns(file, arrays, times)
    return _kivfile.RateGrid(file._reader, segments, fields, skips, numpy.asarray(times, dtype=float))


def invalid_masks(file, arrays):
    """Per column key: the rows whose value the tracker did not obtain (pupil not recognised)."""
    columns = file.columns
    masks = {}
    for item, cover in enumerate(_kivfile.recognition_cover(file.items)):
        if cover < 0:
            continue
        recognised = numpy.asarray(arrays[columns[cover]]).astype(bool)
        masks[columns[item]] = ~recognised
    return masks


def apply(file, arrays, times, lost, invalid):
    """The columns of a read with the grid and the invalid values applied.

    Returns (values, masks, grid_times, grid): values maps each column key to a plain numpy array
    (float columns hold NaN where a value is missing), masks maps the keys of non-float columns to
    the rows without a value (all False where every row has one), grid_times the recording times
    of the rows (times itself when lost="drop") and grid the RateGrid (None for "drop").
    """
    columns = file.columns
    values = {key: numpy.asarray(arrays[key]) for key in columns}
    masks = {}
    if invalid == "nan":
        # Every covered column that is not float gets its mask, also where nothing is missing,
        # so that its type does not depend on the values.
        for key, bad in invalid_masks(file, values).items():
            array = values[key]
            if not _is_float(array):
                masks[key] = bad
            elif bad.any():
                array = array.copy()
                array[bad] = numpy.nan
                values[key] = array
    grid = None
    grid_times = numpy.asarray(times, dtype=float)
    if lost == "nan":
        grid = build_grid(file, values, grid_times)
        values, masks = _on_grid(grid, columns, values, masks)
        grid_times = grid.times()
    return values, masks, grid_times, grid


def _on_grid(grid, columns, values, masks):
    sources = grid.sources()
    lost_rows = sources < 0
    taken = numpy.where(lost_rows, 0, sources)
    none_missing = numpy.zeros(len(sources), dtype=bool)
    fill = grid.fill
    filled = {}  # the grid columns of the items that lost rows fill, as float
    out_values = {}
    out_masks = {}
    for item, key in enumerate(columns):
        array = values[key]
        kept_mask = numpy.take(masks[key], taken) & ~lost_rows if key in masks else none_missing
        if fill[item] in NUMBER_RULES and array.dtype.kind in "fiu":
            column = grid.expand(item, array.astype(float))
            filled[key] = column
            out_values[key] = column.astype(array.dtype)
            if not _is_float(array):
                out_masks[key] = kept_mask
            continue
        column = numpy.take(array, taken)
        if _is_float(array):
            column[lost_rows] = numpy.nan
        else:
            out_masks[key] = lost_rows | kept_mask
        out_values[key] = column
    if lost_rows.any():
        # Text items that lost rows fill from their basis: the time text from "total_secs", the
        # scene time stamp from "time_secs".
        for item, key in enumerate(columns):
            basis = grid.basis_of(item)
            if basis < 0 or columns[basis] not in filled:
                continue
            texts = grid.lost_texts(item, filled[columns[basis]])
            as_bytes = out_values[key].dtype.kind == "S"  # text_dtype="bytes": the texts are ASCII
            column = out_values[key].astype(object)
            column[lost_rows] = [text.encode("ascii") for text in texts] if as_bytes else texts
            out_values[key] = numpy.array(column.tolist(), dtype=bytes if as_bytes else str)
            out_masks[key] = none_missing
    return out_values, out_masks


def rows(values, masks):
    """The columns as record tuples: a missing value is NaN in a float column and None in any
    other."""
    keys = list(values)
    count = len(values[keys[0]]) if keys else 0
    columns = []
    for key in keys:
        column = values[key].tolist()
        mask = masks.get(key)
        if mask is not None:
            column = [None if missing else value for value, missing in zip(column, mask.tolist())]
        columns.append(column)
    for row in range(count):
        yield tuple(column[row] for column in columns)


def to_masked(values, masks):
    """Columns as to_numpy gives them: float arrays as they are, the others as numpy.ma arrays
    where they have a mask."""
    out = {}
    for key, array in values.items():
        mask = masks.get(key)
        out[key] = numpy.ma.MaskedArray(array, mask=mask) if mask is not None else array
    return out


def to_series(pandas, key, array, mask, index):
    """A pandas column: a nullable integer or boolean column where a mask is given, an object column
    with pandas.NA for texts."""
    if mask is None:
        if array.dtype.kind == "U":
            return pandas.Series(array.astype(object), index=index, name=key)
        return pandas.Series(array, index=index, name=key)
    kind = array.dtype.kind
    if kind == "b":
        values = pandas.arrays.BooleanArray(array.astype(bool), mask.astype(bool))
        return pandas.Series(values, index=index, name=key)
    if kind in "iu":
        values = pandas.arrays.IntegerArray(array, mask.astype(bool))
        return pandas.Series(values, index=index, name=key)
    column = array.astype(object)
    column[mask] = pandas.NA
    return pandas.Series(column, index=index, name=key)

