"""Files read from several threads at once, in different time formats: the package serialises
its calls into the library, whose time format and last-error text belong to the process."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import kivfile


def read(path, time_format):
    with kivfile.open(path, time_format=time_format) as f:
        return f.items, f.to_numpy(), [r for r in f.records(segment=1, end_ms=200)]


def test_threads_get_what_a_single_thread_gets(fixture):
    jobs = [
        (fixture(name), time_format)
        for name in ("mirvex_long.dat", "zaltor_monocular.eyd", "vistrel_video.csv", "mirvex_monocular.dat")
        for time_format in ("old", "new")
    ] * 3
    serial = [read(*job) for job in jobs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        parallel = list(pool.map(lambda job: read(*job), jobs))
    for (items, columns, records), (items2, columns2, records2) in zip(serial, parallel):
        assert items == items2 and records == records2
        assert list(columns) == list(columns2)
        for name in columns:
            np.testing.assert_array_equal(columns[name], columns2[name])
            assert columns[name].dtype == columns2[name].dtype
