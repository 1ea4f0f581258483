"""Times kivfile's to_numpy against what a Python user has without it for the same data:
pandas.read_csv for a Vistrel file, numpy.fromfile with a structured dtype for Mirvex record
blocks. The files come from the fixture program:

    kivfile_make_fixtures --large FOLDER 400000
    python3 compare_peers.py FOLDER
"""

import sys
import time

import numpy as np
import pandas

import kivfile

# The record block of the fixture program's Mirvex recording.
MIRVEX_BLOCK = np.dtype([
    ("mark", "u1"), ("status", "u1"), ("overtime_count", "<u2"), ("mark_value", "u1"), ("XDAT", "<u2"),
    ("pupil_pos_horz", "<i2"), ("pupil_pos_vert", "<i2"), ("pupil_diam", "<f4"), ("horz_gaze_coord", "<f4"),
    ("vert_gaze_coord", "<f4"), ("CR_pos_horz", "<i2"), ("CR_pos_vert", "<i2"), ("head_distance", "<u4"),
])


def best_of(call, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def to_numpy(path, time_format="new"):
    with kivfile.open(path, time_format=time_format) as f:
        return f.to_numpy()


def main(folder):
    layout = dict(line.split() for line in open(f"{folder}/large_mirvex.layout"))
    first, blocks = int(layout["first_record"]), int(layout["blocks"])
    mirvex = f"{folder}/large_mirvex.dat"

    def mirvex_peer():
        raw = np.fromfile(mirvex, dtype=MIRVEX_BLOCK, count=blocks, offset=first)
        return raw[raw["mark"] == 0xFA]  # without the segment-end blocks

    peer, raw = best_of(mirvex_peer)
    ours, columns = best_of(lambda: to_numpy(mirvex))
    assert (raw["XDAT"] == columns["XDAT"]).all()
    print(f"Mirvex, {len(raw)} records: numpy.fromfile {peer * 1e3:.0f} ms, to_numpy {ours * 1e3:.0f} ms")

    vistrel = f"{folder}/large_vistrel.csv"
    peer, frame = best_of(lambda: pandas.read_csv(vistrel, low_memory=False))
    ours, columns = best_of(lambda: to_numpy(vistrel))
    assert len(frame) == len(columns["sample"])
    print(f"Vistrel, {len(frame)} lines: pandas.read_csv {peer * 1e3:.0f} ms, to_numpy {ours * 1e3:.0f} ms")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
