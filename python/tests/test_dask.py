"""Many files on a dask.distributed cluster of two worker processes: kivfile.dask.read_recordings
and the example built on it."""

import importlib.util
import os
import pathlib
import shutil

import dask
import pandas
import pytest
from dask.distributed import Client, LocalCluster

import kivfile
import kivfile.dask

GOOD = ["lossy_mirvex.dat", "lossy_zaltor.eyd", "lossy_vistrel.csv", "mirvex_binocular.dat", "zaltor_binocular.ehd"]
# Damaged mid-read (good rows before the damage) and refused at the open, of all three formats.
DAMAGED = ["damaged_mirvex.dat", "damaged_vistrel.csv", "damaged_zaltor.eyd", "unknown.dat", "no_header.csv",
           "zaltor_bad_offset.eyd"]


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None)
    with cluster, Client(cluster) as client:
        with dask.config.set(scheduler=client.get):
            yield client


@pytest.fixture
def folder(fixture, tmp_path):
    for name in GOOD + DAMAGED:
        shutil.copyfile(fixture(name), tmp_path / name)
    return tmp_path


def alone(path, **options):
    """One file read on its own as read_recordings reads it, with errors="keep"."""
    open_options = {k: options.pop(k) for k in ("time_format", "rate") if k in options}
    try:
        with kivfile.open(path, **open_options) as f:
            import warnings

            with warnings.catch_warnings():
                warnings.simplefilter("ignore", kivfile.DamagedFileWarning)
                return f.to_pandas(errors="keep", **options)
    except kivfile.Error:
        return None


def test_every_file_read_alone_gives_its_partition(client, folder):
    paths = [str(folder / name) for name in GOOD + DAMAGED]
    options = {"time_format": "new", "lost": "nan"}
    frame, failures = kivfile.dask.read_recordings(paths, errors="keep", **options)
    assert frame.npartitions == len(paths)
    frame, failures = dask.compute(frame, failures)
    assert isinstance(frame["file"].dtype, pandas.CategoricalDtype)
    assert list(frame["file"].cat.categories) == paths
    # The columns: every file's items, in the order first seen.
    seen = ["file"]
    for path in paths:
        one = alone(path, **options)
        if one is not None:
            seen += [k for k in one.columns if k not in seen]
    assert list(frame.columns) == seen
    # A column of different types in different files (single, double, 16-bit unsigned) holds them all.
    assert frame["pupil_diam"].dtype == "float64"
    for path in paths:
        part = frame[frame["file"] == path].drop(columns="file")
        one = alone(path, **options)
        if one is None:
            assert part.empty
            continue
        assert len(part) == len(one), path
        for key in part.columns:
            if key in one.columns:
                got = part[key].astype(object).where(part[key].notna(), None).tolist()
                want = one[key].astype(object).where(one[key].notna(), None).tolist()
                assert got == want, (path, key)
            else:
                assert part[key].isna().all(), (path, key)
    # Each damaged file has its row, with the place where reading stopped.
    assert sorted(os.path.basename(p) for p in failures["file"]) == sorted(DAMAGED)
    row = failures[failures["file"].str.endswith("damaged_mirvex.dat")].iloc[0]
    assert row["operation"] == "ReadDataRecord" and row["segment"] == 2 and row["rows_kept"] > 0
    assert row["rows_kept"] == (frame["file"] == str(folder / "damaged_mirvex.dat")).sum()
    refused = failures[failures["file"].str.endswith("unknown.dat")].iloc[0]
    assert refused["operation"] == "OpenFileForReading" and refused["rows_kept"] == 0


def test_a_damaged_file_fails_the_computation_naming_it(client, folder):
    frame = kivfile.dask.read_recordings([str(folder / "lossy_mirvex.dat"), str(folder / "damaged_vistrel.csv")])
    with pytest.raises(kivfile.Error) as failure:
        frame.compute()
    assert failure.value.path == str(folder / "damaged_vistrel.csv")


def test_the_example_on_the_cluster(client, folder):
    folder_of_examples = os.environ.get("KIVFILE_EXAMPLES", str(pathlib.Path(__file__).parent.parent / "examples"))
    location = importlib.util.spec_from_file_location("dask_many_files",
                                                      os.path.join(folder_of_examples, "dask_many_files.py"))
    example = importlib.util.module_from_spec(location)
    location.loader.exec_module(example)
    paths = [str(folder / name) for name in ("lossy_mirvex.dat", "damaged_mirvex.dat")]
    frame, failures = example.load_many(paths, client, time_format="new")
    assert frame.groupby("file", observed=True).size().tolist()[0] == 43
    assert failures["file"].tolist() == [paths[1]]


def test_every_warning_of_a_read_is_a_failure_row(fixture, monkeypatch):
    # The package warns of the message boxes that an open raised; such a file is listed too.
    read = kivfile.File.to_pandas

    def warning_read(self, *args, **kwargs):
        import warnings

        warnings.warn("Not enough memory!", RuntimeWarning)
        return read(self, *args, **kwargs)

    monkeypatch.setattr(kivfile.File, "to_pandas", warning_read)
    frame, failures = kivfile.dask._read(fixture("lossy_mirvex.dat"), "keep", {"time_format": "new"})
    assert failures == [{"file": fixture("lossy_mirvex.dat"), "operation": "OpenFileForReading", "segment": None,
                         "record": None, "reason": "Not enough memory!", "rows_kept": len(frame)}]


def test_lost_rows_the_grid_refuses_are_a_failure_row(far_jump):
    path = far_jump("vistrel_sample_beyond_i4.csv")
    frame, failures = kivfile.dask._read(path, "keep", {"lost": "nan"})
    assert len(frame) == 2
    assert [(row["file"], row["segment"], row["record"], row["rows_kept"]) for row in failures] == [(path, 1, 2, 2)]
    assert "cannot hold" in failures[0]["reason"]
