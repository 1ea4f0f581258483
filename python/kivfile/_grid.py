"""The shape that the package gives the rate grid and the invalid samples of a read.

lost="nan" puts the records read on the file's rate grid: one row for every video field (every
scene-camera frame of a Vistrel file) from a segment's first record read to its last. A row of a
lost field has its segment, its field number and its time items filled in and no other value:
NaN in float columns, a masked or missing value in the others. The client layer puts the columns
on the grid, as for every front end; this module only chooses, masks and makes Series.

invalid="nan" takes away the gaze and pupil values of an eye in the records where that eye's
pupil recognition item is false.
"""

import numpy

from . import _kivfile

LOST_CHOICES = ("drop", "nan")
INVALID_CHOICES = ("keep", "nan")


def check_choices(lost, invalid):
    if lost not in LOST_CHOICES:
        raise ValueError(f'lost must be "drop" or "nan", not {lost!r}')
    if invalid not in INVALID_CHOICES:
        raise ValueError(f'invalid must be "keep" or "nan", not {invalid!r}')


def apply(file, window, arrays, lost, invalid, times, keep):
    """The columns of a read of window (arrays in item order, as the bulk read gives them) with the grid
    and the invalid values applied by the client layer.

    Returns (values, masks, row_times, failure): values maps each column key to a numpy array (float
    columns hold NaN where a value is missing), masks maps the keys of the columns that can miss
    a value and are not float to the rows without one, row_times the recording times of the rows
    (None unless lost="nan" or times), failure None or, with keep, the DamagedFileError of lost
    rows too many to give or numbered beyond their column's type (the rows before them are given).
    """
    columns = file.columns
    values, masks, row_times, failure = _kivfile.place_on_grid(
        file._reader, list(arrays), *window, lost == "nan", invalid == "nan", bool(times), bool(keep))
    return (dict(zip(columns, values)),
            {key: mask for key, mask in zip(columns, masks) if mask is not None},
            row_times, failure)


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

