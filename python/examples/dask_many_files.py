"""Reads many recordings in parallel with Dask's local scheduler, one task per file, and joins
them into one pandas DataFrame with a "file" column.

    python3 dask_many_files.py recordings/*.csv

The library keeps its last-error text and time format for the whole process, and the package
serialises its calls into it, so the tasks run in separate processes (scheduler "processes").
"""

import os
import sys

import dask
import pandas

import kivfile


def load_one(path, time_format="new"):
    """One file as a DataFrame, with the file's name in front."""
    with kivfile.open(path, time_format=time_format) as f:
        frame = f.to_pandas()
    frame.insert(0, "file", os.path.basename(path))
    return frame


def load_many(paths, time_format="new", scheduler="processes", num_workers=None):
    """All files as one DataFrame, in the order of paths; one Dask task per file."""
    tasks = [dask.delayed(load_one)(path, time_format) for path in paths]
    frames = dask.compute(*tasks, scheduler=scheduler, num_workers=num_workers)
    if not frames:
        return pandas.DataFrame()
    return pandas.concat(frames, ignore_index=True)


def main(argv):
    if len(argv) < 2:
        print(f"usage: {argv[0]} FILE...", file=sys.stderr)
        return 2
    frame = load_many(argv[1:])
    print(frame.groupby("file").size().to_string())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
