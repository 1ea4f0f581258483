"""Fixture files for the kivfile tests: written by the project's own fixture writers (the
program kivfile_make_fixtures, named by KIVFILE_MAKE_FIXTURES) plus the bundled samples in the
folder named by KIVFILE_SAMPLES, when it holds any."""

import os
import pathlib
import subprocess

import pytest

DATA_SUFFIXES = {".csv", ".dat", ".eyd", ".ehd"}
REFUSED = {"tiny.dat", "unknown.dat", "no_header.csv", "zaltor_bad_offset.eyd", "zaltor_out_of_sync.eyd"}
# Files that open but cannot be read to their end.
DAMAGED = {"damaged_mirvex.dat", "damaged_vistrel.csv", "damaged_zaltor.eyd"}


@pytest.fixture(scope="session")
def fixture_dir(tmp_path_factory):
    tool = os.environ.get("KIVFILE_MAKE_FIXTURES")
    if not tool:
        pytest.fail("KIVFILE_MAKE_FIXTURES is not set (run the tests through ctest)")
    folder = tmp_path_factory.mktemp("fixtures")
    subprocess.run([tool, str(folder)], check=True, stdout=subprocess.DEVNULL)
    return folder


@pytest.fixture(scope="session")
def fixture(fixture_dir):
    """fixture("name") -> path of a written fixture file."""

    def path_of(name):
        path = fixture_dir / name
        if not path.exists():
            pytest.fail(f"{name} is not written by this build")
        return str(path)

    return path_of


def sample_files():
    folder = os.environ.get("KIVFILE_SAMPLES")
    if not folder or not pathlib.Path(folder).is_dir():
        return []
    return sorted(
        str(p) for p in pathlib.Path(folder).rglob("*") if p.is_file() and p.suffix.lower() in DATA_SUFFIXES
    )


@pytest.fixture(scope="session")
def readable_files(fixture_dir):
    """Every fixture file the library accepts, and every bundled sample."""
    written = sorted(str(p) for p in fixture_dir.iterdir() if p.name not in REFUSED | DAMAGED)
    return written + sample_files()


@pytest.fixture(scope="session")
def far_jump(tmp_path_factory):
    """far_jump("name") -> path of a file whose frame numbers jump so far that the rate grid
    refuses it, or only just not (kivfile_make_fixtures --far-jumps)."""
    tool = os.environ.get("KIVFILE_MAKE_FIXTURES")
    if not tool:
        pytest.fail("KIVFILE_MAKE_FIXTURES is not set (run the tests through ctest)")
    folder = tmp_path_factory.mktemp("far_jumps")
    subprocess.run([tool, "--far-jumps", str(folder)], check=True, stdout=subprocess.DEVNULL)

    def path_of(name):
        path = folder / name
        if not path.exists():
            pytest.fail(f"{name} is not written by this build")
        return str(path)

    return path_of
