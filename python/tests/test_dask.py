"""The Dask example: many files read in parallel processes, one task per file."""

import importlib.util
import os
import pathlib
import shutil

import pandas
import pytest

import kivfile


def load_example():
    folder = os.environ.get("KIVFILE_EXAMPLES", str(pathlib.Path(__file__).parent.parent / "examples"))
    loader_spec = importlib.util.spec_from_file_location("dask_many_files", os.path.join(folder, "dask_many_files.py"))
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def test_many_files_in_parallel_processes(fixture, tmp_path):
    example = load_example()
    # An archive of twelve recordings of two formats.
    paths = []
    for i in range(6):
        for name in ("vistrel_video.csv", "mirvex_long.dat"):
            copy = tmp_path / f"{i:02d}_{name}"
            shutil.copyfile(fixture(name), copy)
            paths.append(str(copy))

    frame = example.load_many(paths, time_format="new", scheduler="processes", num_workers=2)

    serial = []
    for path in paths:
        with kivfile.open(path, time_format="new") as f:
            one = f.to_pandas()
        one.insert(0, "file", os.path.basename(path))
        serial.append(one)
    pandas.testing.assert_frame_equal(frame, pandas.concat(serial, ignore_index=True))
    assert frame.groupby("file", sort=False).size().tolist() == [300, 1200] * 6


def test_no_files_give_an_empty_frame():
    assert load_example().load_many([], scheduler="synchronous").empty


def test_a_refused_file_fails_the_computation(fixture_dir):
    example = load_example()
    with pytest.raises(kivfile.Error, match="Illegal file format"):
        example.load_many([str(fixture_dir / "unknown.dat")], scheduler="processes", num_workers=1)
