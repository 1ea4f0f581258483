"""Reads many recordings in parallel with Dask, one partition per file, and shows how many records
each file gave and which files could not be read to their end.

    python3 dask_many_files.py recordings/*.csv                        # a local cluster
    python3 dask_many_files.py --scheduler tcp://host:8786 recordings/*  # a running cluster

The library keeps its last-error text and time format for a whole process, and the package
serialises its calls into it, so the files are read in separate worker processes.
"""

import argparse
import sys

import dask
from dask.distributed import Client, LocalCluster

import kivfile.dask


def load_many(paths, client, **read_options):
    """All files as one pandas DataFrame (a "file" column first) and the failures, read on the
    client's cluster."""
    frame, failures = kivfile.dask.read_recordings(paths, errors="keep", **read_options)
    with dask.config.set(scheduler=client.get):
        return dask.compute(frame, failures)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--scheduler", help="the address of a running scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    arguments = parser.parse_args(argv[1:])
    if arguments.scheduler:
        client = Client(arguments.scheduler)
    else:
        client = Client(LocalCluster(n_workers=arguments.workers, processes=True, threads_per_worker=1,
                                     dashboard_address=None))
    with client:
        frame, failures = load_many(arguments.files, client, time_format="new", lost="nan")
    print(frame.groupby("file", observed=True).size().to_string())
    if len(failures):
        print(failures.to_string(index=False), file=sys.stderr)
    return 0 if failures.empty else 4


if __name__ == "__main__":
    sys.exit(main(sys.argv))
