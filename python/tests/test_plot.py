"""File.plot and File.plot_gaze, checked in their artists and rendered headless to PNG."""

import os
import pathlib
import subprocess
import sys

import matplotlib
import numpy
import pytest

import kivfile

matplotlib.use("Agg")

PNG = b"\x89PNG\r\n\x1a\n"


def lines_of(axes, gid):
    return [line for line in axes.get_lines() if line.get_gid() == gid]


@pytest.mark.parametrize("name, horz, pupil", [("lossy_mirvex.dat", "horz_gaze_coord", "pupil_diam"),
                                               ("lossy_zaltor_binocular.eyd", "left_horz_gaze_coord",
                                                "right_pupil_diam"),
                                               ("lossy_vistrel.csv", "horz_gaze_coord", "pupil_diam")])
def test_the_lines_are_the_grid_and_the_losses_are_shaded(fixture, tmp_path, name, horz, pupil):
    with kivfile.open(fixture(name)) as f:
        figure = f.plot()
        grid = f.to_pandas(lost="nan", index="recording_time")
        events = f.events()
    gaze_axes, pupil_axes = figure.axes[:2]
    for axes, key in ((gaze_axes, horz), (pupil_axes, pupil)):
        lines = lines_of(axes, key)
        assert len(lines) == (grid["segment"].nunique() if "segment" in grid.columns else 1)
        x = numpy.concatenate([line.get_xdata() for line in lines])
        y = numpy.concatenate([line.get_ydata() for line in lines])
        numpy.testing.assert_array_equal(x, grid.index.to_numpy())
        numpy.testing.assert_array_equal(y, grid[key].to_numpy(dtype=float, na_value=numpy.nan))
        # Each segment's line of an item in the one colour that the legend gives it.
        assert len({line.get_color() for line in lines}) == 1
    lost = events[events["kind"] == "lost"]
    for axes in (gaze_axes, pupil_axes):
        spans = [p for p in axes.patches if p.get_gid() == "lost"]
        assert len(spans) == len(lost)
        for span, (onset, duration) in zip(spans, zip(lost["onset"], lost["duration"])):
            xs = span.get_xy()[:, 0]
            assert (xs.min(), xs.max()) == pytest.approx((onset, onset + duration))
        marks = [line.get_xdata()[0] for line in lines_of(axes, "mark")]
        assert marks == pytest.approx(events.loc[events["kind"] == "mark", "onset"].tolist())
        starts = [line.get_xdata()[0] for line in lines_of(axes, "segment_start")]
        assert starts == pytest.approx(events.loc[events["kind"] == "segment_start", "onset"].tolist())
    out = tmp_path / "plot.png"
    figure.savefig(out)
    assert out.read_bytes()[:8] == PNG


def test_plot_draws_into_given_axes(fixture):
    from matplotlib.figure import Figure

    figure = Figure()
    ax = figure.subplots()
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        assert f.plot(segment=3, ax=ax) is figure
        grid = f.to_pandas(segment=3, lost="nan")
    (line,) = lines_of(ax, "horz_gaze_coord")
    assert len(line.get_xdata()) == len(grid) == 18 + 5


@pytest.mark.parametrize("kind", ["points", "density"])
def test_plot_gaze(fixture, tmp_path, kind):
    with kivfile.open(fixture("lossy_vistrel.csv")) as f:
        figure = f.plot_gaze(kind=kind)
        frame = f.to_pandas(invalid="nan")
    (axes,) = figure.axes[:1]
    seen = frame["horz_gaze_coord"].notna() & frame["vert_gaze_coord"].notna()
    if kind == "points":
        (line,) = lines_of(axes, "gaze")
        numpy.testing.assert_array_equal(line.get_xdata(), frame.loc[seen, "horz_gaze_coord"].to_numpy())
        numpy.testing.assert_array_equal(line.get_ydata(), frame.loc[seen, "vert_gaze_coord"].to_numpy())
    else:
        (mesh,) = axes.collections
        assert mesh.get_array().sum() == seen.sum()
    figure.savefig(tmp_path / "gaze.png")
    assert (tmp_path / "gaze.png").read_bytes()[:8] == PNG


def test_plot_gaze_of_an_eye(fixture):
    with kivfile.open(fixture("lossy_zaltor_binocular.eyd")) as f:
        figure = f.plot_gaze(eye="right")
        with pytest.raises(ValueError, match='kind must be "points" or "density"'):
            f.plot_gaze(kind="lines")
    assert figure.axes[0].get_xlabel() == "right_horz_gaze_coord"


def test_the_plot_command(fixture, tmp_path):
    out = tmp_path / "out.png"
    run = subprocess.run([sys.executable, "-m", "kivfile", "plot", fixture("lossy_mirvex.dat"), "-o", str(out)],
                         capture_output=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert run.returncode == 0, run.stderr
    assert out.read_bytes()[:8] == PNG
    missing = subprocess.run([sys.executable, "-m", "kivfile", "plot", str(tmp_path / "none.dat"), "-o", str(out)],
                             capture_output=True)
    assert missing.returncode == 3 and b"none.dat" in missing.stderr


def test_without_matplotlib_the_error_says_what_to_install(fixture, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        with pytest.raises(ImportError, match="python3-matplotlib"):
            f.plot()


def test_the_picture_in_readme_is_what_the_plot_command_draws(tmp_path):
    """examples/plot_sample draws examples/mirvex_binocular.png with these arguments."""
    samples = os.environ.get("KIVFILE_SAMPLES")
    assert samples, "KIVFILE_SAMPLES names the examples folder (the tests run through ctest)"
    out = tmp_path / "sample.png"
    run = subprocess.run([sys.executable, "-m", "kivfile", "plot", os.path.join(samples, "mirvex_binocular.eyd"),
                          "--segment", "1", "-o", str(out), "--dpi", "60"], capture_output=True)
    assert run.returncode == 0, run.stderr
    bundled = (pathlib.Path(samples) / "mirvex_binocular.png").read_bytes()
    drawn = out.read_bytes()
    # The same picture size (the PNG header's width and height); the pixels follow matplotlib's
    # version.
    assert drawn[:8] == bundled[:8] == PNG
    assert drawn[16:24] == bundled[16:24]
