"""One window rule for the command and the package: for every sample and fixture, and a table
of windows, kivfile export --from/--to and the package's start_ms/end_ms give the same records,
and those are exactly the records whose time t satisfies start_ms / 1000 <= t < end_ms / 1000."""

import json
import os
import subprocess

import pytest

import kivfile


def cli_places(path, segment, start_ms, end_ms, rate):
    command = [os.environ["KIVFILE_CLI"], "export", path, "--format", "jsonl", "--time-format", "new"]
    if segment is not None:
        command += ["--segment", str(segment)]
    if start_ms is not None:
        command += [f"--from={start_ms}"]
    if end_ms is not None:
        command += [f"--to={end_ms}"]
    if rate is not None:
        command += ["--rate", repr(rate)]
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0, (command, result.stderr)
    rows = [json.loads(line) for line in result.stdout.splitlines()]
    return [tuple(row.values())[:2] for row in rows]


def windows_of(times, rate):
    """The table of windows for a segment whose records lie at the given times (seconds)."""
    last = times[-1]
    middle = times[len(times) // 2]
    ms = lambda seconds: int(round(seconds * 1000))  # noqa: E731
    period = 1 / rate
    out = [
        (None, None),
        # Ends exactly on a record's time (held when the time is a whole millisecond).
        (ms(times[1]), ms(middle)),
        (0, ms(times[2])),
        # From the segment's start (the command takes no time below 0; the package does, see
        # test_records), and past the last record.
        (0, ms(times[1]) + 1),
        (ms(last) + 1000, None),
        (ms(last) + 10, ms(last) + 500),
        # One record wide, and empty.
        (ms(middle), ms(middle + period * 0.9)),
        (ms(middle), ms(middle)),
        (None, ms(middle)),
        (ms(middle), None),
    ]
    # Inside lost video fields: from the time after a record whose successor skips fields.
    for earlier, later in zip(times, times[1:]):
        if later - earlier > period * 1.5:
            out.append((ms(earlier + period), ms(later)))
            out.append((ms(earlier + period), ms(later + period)))
            break
    return out


def expected_places(f, segment, start_ms, end_ms, rate):
    """The rule itself, applied to every record of the segment."""
    lo = -float("inf") if start_ms is None else start_ms / 1000
    hi = float("inf") if end_ms is None else end_ms / 1000
    out = []
    for record_number, record in enumerate(f.records(segment=segment), start=1):
        number = record[1] if f.items[1] == "video_field_#" else record_number
        t = (number - 1) / rate
        if lo <= t < hi:
            out.append(tuple(record[:2]))
    return out


@pytest.mark.parametrize("rate", [None, 59.94])
def test_the_command_and_the_package_select_the_same_records(readable_files, rate):
    checked = 0
    for path in readable_files:
        with kivfile.open(path, time_format="new", rate=rate) as f:
            in_use = rate or f.header["update_rate"]
            for segment in range(1, len(f.segments) + 1):
                times = [r[2] if f.items[1] == "video_field_#" else n / in_use
                         for n, r in enumerate(f.records(segment=segment))]
                if len(times) < 3:
                    continue
                for start_ms, end_ms in windows_of(times, in_use):
                    window = dict(segment=segment, start_ms=start_ms, end_ms=end_ms)
                    expected = expected_places(f, segment, start_ms, end_ms, in_use)
                    assert [tuple(r[:2]) for r in f.records(**window)] == expected, (path, window)
                    arrays = f.to_numpy(**window)
                    assert list(zip(*(arrays[c].tolist() for c in f.columns[:2]))) == expected, (path, window)
                    assert cli_places(path, segment, start_ms, end_ms, rate) == expected, (path, window)
                    checked += 1
    assert checked > 100


def test_an_inverted_window_is_a_usage_error(fixture):
    path = fixture("mirvex_long.dat")
    result = subprocess.run([os.environ["KIVFILE_CLI"], "export", path, "--from", "500", "--to", "100"],
                            capture_output=True, text=True)
    assert result.returncode == 2 and result.stdout == ""
    with kivfile.open(path) as f:
        with pytest.raises(ValueError):
            f.to_numpy(start_ms=500, end_ms=100)
