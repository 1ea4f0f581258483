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


def legend_of(figure):
    (legend,) = [a.get_legend() for a in figure.axes if a.get_legend() is not None]
    return [text.get_text() for text in legend.get_texts()], legend


@pytest.mark.parametrize("name, horz, pupil", [("lossy_mirvex.dat", "horz_gaze_coord", "pupil_diam"),
                                               ("lossy_zaltor_binocular.eyd", "left_horz_gaze_coord",
                                                "right_pupil_diam"),
                                               ("lossy_vistrel.csv", "horz_gaze_coord", "pupil_diam")])
def test_one_column_per_segment_with_the_grid_masked_and_the_events_drawn(fixture, tmp_path, name, horz, pupil):
    with kivfile.open(fixture(name)) as f:
        figure = f.plot()
        segments = [s["segment"] for s in f.segments if s["numberDataRecords"] > 0]
        grids = [f.to_pandas(segment=s, lost="nan", index="recording_time") for s in segments]
        events = f.events()
    columns = len(segments)
    assert len(figure.axes) == 2 * columns
    for column, (number, grid) in enumerate(zip(segments, grids)):
        gaze_axes, pupil_axes = figure.axes[column], figure.axes[columns + column]
        assert gaze_axes.get_title().endswith(f", segment {number}") == (columns > 1)
        for axes, key in ((gaze_axes, horz), (pupil_axes, pupil)):
            (line,) = lines_of(axes, key)
            numpy.testing.assert_array_equal(line.get_xdata(), grid.index.to_numpy())
            y = line.get_ydata()
            # The samples whose pupil was not recognised are left out, as plot_gaze leaves them.
            eye = key[: key.index("_") + 1] if key.startswith(("left_", "right_")) else ""
            unseen = grid[eye + "pupil_recogn"].eq(False).fillna(False).to_numpy(dtype=bool)
            assert unseen.any() and numpy.isnan(y[unseen]).all()
            kept = ~unseen & grid[key].notna().to_numpy()
            numpy.testing.assert_array_equal(y[kept], grid[key].to_numpy(dtype=float, na_value=numpy.nan)[kept])
        mine = events[events["segment"] == number]
        lost = mine[mine["kind"] == "lost"]
        for axes in (gaze_axes, pupil_axes):
            spans = [p for p in axes.patches if p.get_gid() == "lost"]
            assert len(spans) == len(lost)
            for span, (onset, duration) in zip(spans, zip(lost["onset"], lost["duration"])):
                xs = span.get_xy()[:, 0]
                assert (xs.min(), xs.max()) == pytest.approx((onset, onset + duration))
            marks = [line.get_xdata()[0] for line in lines_of(axes, "mark")]
            assert marks == pytest.approx(mine.loc[mine["kind"] == "mark", "onset"].tolist())
            ends = [line.get_xdata()[0] for line in lines_of(axes, "segment_end")]
            assert ends == pytest.approx(mine.loc[mine["kind"] == "segment_end", "onset"].tolist())
    # Every kind of artist is named once in the one legend; no trace shares a colour with a
    # mark, a lost field or a segment bound, nor with another trace.
    texts, legend = legend_of(figure)
    assert {"lost fields", "segment start / end"} <= set(texts) and len(texts) == len(set(texts))
    assert ("mark" in texts) == (events["kind"] == "mark").any()
    traces = [line for axes in figure.axes for line in axes.get_lines()
              if line.get_gid() not in ("mark", "segment_start", "segment_end")]
    trace_colours = {matplotlib.colors.to_hex(line.get_color()) for line in traces}
    drawn = [line for axes in figure.axes for line in axes.get_lines() if line.get_gid() in ("mark", "segment_end")]
    drawn += [p for axes in figure.axes for p in axes.patches if p.get_gid() == "lost"]
    assert not trace_colours & {matplotlib.colors.to_hex(a.get_facecolor() if hasattr(a, "get_xy") else a.get_color())
                                for a in drawn}
    same_axes_colours = [[matplotlib.colors.to_hex(line.get_color()) for line in axes.get_lines()
                          if line.get_gid() not in ("mark", "segment_start", "segment_end")] for axes in figure.axes]
    assert all(len(c) == len(set(c)) for c in same_axes_colours)
    out = tmp_path / "plot.png"
    figure.savefig(out)
    assert out.read_bytes()[:8] == PNG


@pytest.mark.parametrize("name, gaze_label", [("lossy_mirvex.dat", "gaze (inches)"),
                                              ("lossy_vistrel.csv", "gaze (units as recorded)")])
def test_the_axes_name_their_units(fixture, name, gaze_label):
    with kivfile.open(fixture(name)) as f:
        assert f.header["distance_units"].strip() in gaze_label
        figure = f.plot(segment=1)
        gaze = f.plot_gaze()
    gaze_axes, pupil_axes = figure.axes
    assert gaze_axes.get_ylabel() == gaze_label
    assert pupil_axes.get_ylabel() == "pupil diameter (units as recorded)"
    assert pupil_axes.get_xlabel() == "recording time (s)"
    unit = gaze_label[len("gaze "):]
    assert (gaze.axes[0].get_xlabel(), gaze.axes[0].get_ylabel()) == (f"horizontal gaze {unit}", f"vertical gaze {unit}")


def test_plot_draws_into_given_axes(fixture):
    from matplotlib.figure import Figure

    figure = Figure()
    ax = figure.subplots()
    with kivfile.open(fixture("lossy_mirvex.dat")) as f:
        assert f.plot(segment=3, ax=ax) is figure
        grid = f.to_pandas(segment=3, lost="nan")
        with pytest.raises(ValueError, match="give segment="):
            f.plot(ax=ax)
    (line,) = lines_of(ax, "horz_gaze_coord")
    assert len(line.get_xdata()) == len(grid) == 18 + 5


@pytest.mark.parametrize("kind", ["points", "density"])
def test_plot_gaze(fixture, tmp_path, kind):
    with kivfile.open(fixture("lossy_vistrel.csv")) as f:
        figure = f.plot_gaze(kind=kind)
        frame = f.to_pandas(invalid="nan")
    axes = figure.axes[0]
    seen = frame["horz_gaze_coord"].notna() & frame["vert_gaze_coord"].notna()
    assert seen.sum() < len(frame)  # the fixture has samples without a recognised pupil
    assert axes.get_aspect() == 1.0
    if kind == "points":
        (line,) = lines_of(axes, "gaze")
        numpy.testing.assert_array_equal(line.get_xdata(), frame.loc[seen, "horz_gaze_coord"].to_numpy())
        numpy.testing.assert_array_equal(line.get_ydata(), frame.loc[seen, "vert_gaze_coord"].to_numpy())
    else:
        (mesh,) = axes.collections
        assert mesh.get_array().sum() == seen.sum()
        # The colour bar says what the colours count.
        assert len(figure.axes) == 2 and figure.axes[1].get_ylabel() == "samples per bin"
    figure.savefig(tmp_path / "gaze.png")
    assert (tmp_path / "gaze.png").read_bytes()[:8] == PNG


@pytest.mark.parametrize("eye, kind, title, gids", [
    (None, "points", "both eyes", ["left_gaze", "right_gaze"]),
    ("right", "points", "right eye", ["right_gaze"]),
    (None, "density", "left eye", ["left_density", "right_density"]),
])
def test_plot_gaze_shows_both_eyes_or_names_the_one(fixture, eye, kind, title, gids):
    with kivfile.open(fixture("lossy_zaltor_binocular.eyd")) as f:
        figure = f.plot_gaze(eye=eye, kind=kind)
        frame = f.to_pandas(invalid="nan")
        with pytest.raises(ValueError, match='kind must be "points" or "density"'):
            f.plot_gaze(kind="lines")
    artists = [a for axes in figure.axes for a in axes.get_lines() + axes.collections if a.get_gid()]
    assert [a.get_gid() for a in artists] == gids
    assert figure.axes[0].get_title().endswith(title)
    if kind == "points":
        for line in artists:
            prefix = line.get_gid()[: -len("gaze")]
            seen = frame[prefix + "horz_gaze_coord"].notna() & frame[prefix + "vert_gaze_coord"].notna()
            numpy.testing.assert_array_equal(line.get_xdata(), frame.loc[seen, prefix + "horz_gaze_coord"])
        if eye is None:
            assert legend_of(figure)[0] == ["left eye", "right eye"]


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


@pytest.mark.parametrize("picture, options", [("mirvex_binocular.png", []),
                                              ("mirvex_binocular_gaze.png", ["--gaze", "points"])])
def test_the_pictures_in_readme_are_what_the_plot_command_draws(tmp_path, picture, options):
    """examples/plot_sample draws the README's pictures with these arguments."""
    samples = os.environ.get("KIVFILE_SAMPLES")
    assert samples, "KIVFILE_SAMPLES names the examples folder (the tests run through ctest)"
    out = tmp_path / picture
    run = subprocess.run([sys.executable, "-m", "kivfile", "plot", os.path.join(samples, "mirvex_binocular.eyd"),
                          *options, "-o", str(out), "--dpi", "80"], capture_output=True)
    assert run.returncode == 0, run.stderr
    bundled = (pathlib.Path(samples) / picture).read_bytes()
    drawn = out.read_bytes()
    # The same picture size (the PNG header's width and height); the pixels follow matplotlib's
    # version.
    assert drawn[:8] == bundled[:8] == PNG
    assert drawn[16:24] == bundled[16:24]
