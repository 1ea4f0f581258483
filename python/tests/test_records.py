"""The per-record path: values typed as their VARIANTs, segments, time windows, time formats."""

import pytest

import kivfile


def fields(records):
    return [(r[0], r[1]) for r in records]


def test_mirvex_records_in_the_old_time_format(fixture):
    with kivfile.open(fixture("mirvex_monocular.dat")) as f:
        records = list(f.records())
    assert records[0] == (1, 1, " 0:00:02.000", 2.0, True, True, False, 0, 0, 1000, 212, -35, 5.5, 1.25, -0.5,
                          50.5, 10.5, 3000000000)
    # Two fields were lost before the third record of segment 2: it reports its own field.
    assert records[6] == (2, 5, " 0:00:10.067", 10.066666666666666, True, True, False, 2, 0, 2004, 304, 305, 4.0,
                          12.0, 22.0, 2.0, 1.5, 3)
    assert fields(records) == [(1, 1), (1, 2), (1, 3), (1, 4), (2, 1), (2, 2), (2, 5), (2, 6), (2, 7)]
    assert [type(v) for v in records[0]] == [int, int, str, float, bool, bool, bool] + [int] * 5 + [float] * 5 + [int]


def test_binocular_mirvex_record_in_the_new_time_format(fixture):
    with kivfile.open(fixture("mirvex_binocular.dat"), time_format="new") as f:
        records = list(f.records())
    assert records == [
        (1, 1, 0.0, True, True, True, True, True, True, 0, 4.5, 4.75, -120, 130, False, False, -3, 70000, 25.0, -250,
         0, 0),
        (1, 2, 1 / 120, False, False, False, False, False, False, 0, 4.25, 4.5, -121, 131, True, False, 0, 70001,
         25.5, -2147483647, 1, 1),
        (1, 3, 2 / 120, True, False, False, True, False, False, 0, 0.0, 0.0, 0, 0, False, True, 127, -1, 0.0, 0, 0,
         0),
    ]


def test_zaltor_segments_are_read_by_their_record_count(fixture):
    with kivfile.open(fixture("zaltor_monocular.eyd")) as f:
        records = list(f.records())
        assert fields(records) == [(1, n) for n in range(1, 91)] + [(2, n) for n in range(1, 46)]
        assert records[0] == (1, 1, " 0:00:00.000", 0.0, True, True, 0, 1001.0, -500.0, 300, 100, 1)
        # A window from a later field ends at the segment's last record, not in empty records:
        # 1 s <= (field - 1) / 60 from field 61 on.
        assert fields(f.records(segment=1, start_ms=1000)) == [(1, n) for n in range(61, 91)]
        assert fields(f.records(segment=2)) == [(2, n) for n in range(1, 46)]


@pytest.mark.parametrize(
    "segment,start_ms,end_ms,expected",
    [
        # 60 Hz: start_ms / 1000 <= (field - 1) / 60 < end_ms / 1000.
        (2, 1000, 2000, [(2, n) for n in range(61, 121)]),
        # Two fields are lost after field 10 of every segment.
        (1, 150, 250, [(1, 10), (1, 13), (1, 14), (1, 15)]),
        # A start inside the loss begins with the first record after it.
        (1, 190, 250, [(1, 13), (1, 14), (1, 15)]),
        # A window that lies in the loss holds nothing.
        (1, 175, 200, []),
        # One record wide, and an end exactly on a record's time (field 64 at 1050 ms).
        (2, 1000, 1016, [(2, 61)]),
        (2, 1000, 1050, [(2, 61), (2, 62), (2, 63)]),
        # A window that opens before the second record starts at the first.
        (3, 0, 50, [(3, 1), (3, 2), (3, 3)]),
        (None, None, 50, [(s, n) for s in (1, 2, 3) for n in (1, 2, 3)]),
        # From a late field on, a read ends at the segment's end, also in the last segment.
        (1, 6000, None, [(1, n) for n in range(361, 403)]),
        (3, 6600, None, [(3, n) for n in range(397, 403)]),
        # Windows that hold no record.
        (2, 9000, None, []),
        (2, 500, 500, []),
    ],
)
def test_mirvex_time_windows(fixture, segment, start_ms, end_ms, expected):
    with kivfile.open(fixture("mirvex_long.dat"), time_format="new") as f:
        assert fields(f.records(segment, start_ms, end_ms)) == expected


@pytest.mark.parametrize(
    "start_ms,end_ms,samples",
    [
        # 30 Hz: start_ms / 1000 <= (record - 1) / 30 < end_ms / 1000.
        (1000, 2000, list(range(31, 61))),
        (-10, 100, [1, 2, 3]),
        (9900, None, list(range(298, 301))),
        (20000, None, []),
    ],
)
def test_vistrel_time_windows(fixture, start_ms, end_ms, samples):
    with kivfile.open(fixture("vistrel_video.csv")) as f:
        assert [r[0] for r in f.records(1, start_ms, end_ms)] == samples


def test_exact_rate_changes_times_and_windows(fixture):
    with kivfile.open(fixture("mirvex_monocular.dat"), time_format="new", rate=30) as f:
        records = list(f.records(segment=1))
        assert [r[2] for r in records] == [0.0, 1 / 30, 2 / 30, 3 / 30]
        # At 30 Hz, 100 ms is the time of field 4.
        assert fields(f.records(1, 100)) == [(1, 4)]
        assert fields(f.records(1, 0, 100)) == [(1, 1), (1, 2), (1, 3)]


def test_two_files_in_different_time_formats_read_side_by_side(fixture):
    with kivfile.open(fixture("zaltor_monocular.eyd"), time_format="old") as old, kivfile.open(
        fixture("mirvex_long.dat"), time_format="new"
    ) as new:
        old_records, new_records = old.records(segment=1), new.records(segment=1)
        for _ in range(20):
            a, b = next(old_records), next(new_records)
            assert len(a) == len(old.items) and isinstance(a[2], str) and isinstance(a[3], float)
            assert len(b) == len(new.items) and isinstance(b[2], float)
            assert b[2] == (b[1] - 1) / 60


def test_vistrel_text_and_recognition_values(fixture):
    with kivfile.open(fixture("vistrel_video.csv")) as f:
        records = list(f.records())
    assert records[0] == (1, 0.0, 100, "00:00:00:00", 320.5, 240.25, 20.0, 300.0, 400.0, 100.0, 200.0, True, True,
                          0.0, 0.0)
    # Every tenth frame lacks the pupil and every fifteenth the corneal reflex.
    assert [r[0] for r in records if not r[11]] == list(range(10, 301, 10))
    assert [r[0] for r in records if not r[12]] == list(range(15, 301, 15))
