"""Plots of a recording with matplotlib: gaze and pupil against recording time, and the 2-D gaze
positions. Both draw on the rate grid (lost fields NaN, so the lines break where fields were
lost) and need no display: they build a matplotlib Figure, which savefig writes headless."""

import numpy

from ._optional import need

EYES = ("", "left_", "right_")


def gaze_items(columns):
    """Per eye that the file records: (prefix, horizontal gaze, vertical gaze, pupil), each a
    column key or None."""
    found = []
    for eye in EYES:

        def first(*names):
            return next((eye + name for name in names if eye + name in columns), None)

        horz = first("horz_gaze_coord", "EH_horz_gaze_coord")
        vert = first("vert_gaze_coord", "EH_vert_gaze_coord")
        pupil = first("pupil_diam")
        if horz or vert or pupil:
            found.append((eye, horz, vert, pupil))
    return found


def _figure(matplotlib_figure, ax, count):
    if ax is None:
        figure = matplotlib_figure.Figure(figsize=(9, 2.6 * count), layout="constrained")
        axes = figure.subplots(count, 1, sharex=True, squeeze=False)[:, 0]
        return figure, list(axes)
    if isinstance(ax, (list, tuple, numpy.ndarray)):
        axes = list(ax)
        if len(axes) < count:
            raise ValueError(f"ax must give {count} axes (gaze, pupil), or one for both")
        return axes[0].figure, axes[:count]
    return ax.figure, [ax] * count


def plot(file, segment=None, ax=None):
    """Gaze (horizontal and vertical) and pupil against recording time: lost intervals shaded,
    marks as vertical lines, segment starts and ends as dashed lines. ax: None (a new Figure with
    a gaze and a pupil axes), one Axes for everything, or a pair. Returns the Figure."""
    need("matplotlib", "File.plot")
    import matplotlib.figure

    frame = file.to_pandas(segment=segment, lost="nan", index="recording_time")
    events = file.events(segment=segment)
    eyes = gaze_items(list(frame.columns))
    has_pupil = any(pupil for _, _, _, pupil in eyes)
    figure, axes = _figure(matplotlib.figure, ax, 2 if has_pupil else 1)
    gaze_axes, pupil_axes = axes[0], axes[-1]
    segments = frame["segment"].to_numpy() if "segment" in frame.columns else numpy.ones(len(frame), dtype=int)
    times = frame.index.to_numpy(dtype=float)
    for eye, horz, vert, pupil in eyes:
        for key, target, label in ((horz, gaze_axes, "horizontal"), (vert, gaze_axes, "vertical"), (pupil, pupil_axes, "pupil")):
            if key is None:
                continue
            values = frame[key].to_numpy(dtype=float, na_value=numpy.nan)
            # One line per segment, so that no line joins two segments; all in the colour of the
            # first, which the legend shows.
            color = None
            for number, s in enumerate(numpy.unique(segments)):
                rows = segments == s
                (line,) = target.plot(times[rows], values[rows], linewidth=0.9, color=color,
                                      label=f"{eye}{label}" if number == 0 else None, gid=key)
                color = line.get_color()
    for event in events.to_dict("records"):
        kind = event["kind"]
        for target in dict.fromkeys(axes):
            if kind == "lost":
                target.axvspan(event["onset"], event["onset"] + event["duration"], color="0.8", alpha=0.8, gid="lost")
            elif kind == "mark":
                target.axvline(event["onset"], color="tab:red", linewidth=0.8, gid="mark")
            elif kind in ("segment_start", "segment_end"):
                target.axvline(event["onset"], color="black", linestyle="--", linewidth=0.8, gid=kind)
    gaze_axes.set_ylabel("gaze")
    if has_pupil:
        pupil_axes.set_ylabel("pupil")
    axes[-1].set_xlabel("recording time (s)")
    for target in dict.fromkeys(axes):
        if target.get_legend_handles_labels()[0]:
            target.legend(loc="upper right", fontsize="small")
    gaze_axes.set_title(_title(file, segment))
    return figure


def plot_gaze(file, segment=None, ax=None, kind="points", eye=None, bins=40):
    """The 2-D gaze positions of one eye (eye: "left", "right" or None for the file's first):
    kind="points" draws each sample, "density" a 2-D histogram. Returns the Figure."""
    need("matplotlib", "File.plot_gaze")
    import matplotlib.figure

    if kind not in ("points", "density"):
        raise ValueError(f'kind must be "points" or "density", not {kind!r}')
    frame = file.to_pandas(segment=segment, invalid="nan")
    eyes = [e for e in gaze_items(list(frame.columns)) if e[1] and e[2]]
    if eye is not None:
        eyes = [e for e in eyes if e[0] == f"{eye}_"]
    if not eyes:
        raise ValueError(f"{file.path}: no horizontal and vertical gaze items" + (f" for the {eye} eye" if eye else ""))
    prefix, horz, vert, _ = eyes[0]
    figure, (target,) = _figure(matplotlib.figure, ax, 1)
    x = frame[horz].to_numpy(dtype=float, na_value=numpy.nan)
    y = frame[vert].to_numpy(dtype=float, na_value=numpy.nan)
    seen = numpy.isfinite(x) & numpy.isfinite(y)
    if kind == "points":
        target.plot(x[seen], y[seen], ".", markersize=2, alpha=0.6, gid="gaze")
    else:
        target.hist2d(x[seen], y[seen], bins=bins, cmap="viridis")
    target.set_xlabel(horz)
    target.set_ylabel(vert)
    target.set_title(_title(file, segment))
    return figure


def _title(file, segment):
    name = str(file.path).replace("\\", "/").rsplit("/", 1)[-1]
    return name if segment is None else f"{name}, segment {segment}"
