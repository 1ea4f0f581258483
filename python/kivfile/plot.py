"""Plots of a recording with matplotlib: gaze and pupil against recording time, and the 2-D gaze
positions. Both draw on the rate grid (lost fields NaN, so the lines break where fields were
lost) without the samples whose pupil was not recognised (invalid="nan", the same rule for
both), and need no display: they build a matplotlib Figure, which savefig writes headless."""

import numpy

from ._optional import need

EYES = ("", "left_", "right_")

# Each trace its own colour, in every panel the same; marks, lost fields and segment bounds take
# colours no trace uses, so that one legend tells every line apart.
TRACE_COLOURS = {("", "horizontal"): "tab:blue", ("", "vertical"): "tab:orange", ("", "pupil"): "tab:brown",
                 ("left_", "horizontal"): "tab:blue", ("left_", "vertical"): "tab:orange",
                 ("left_", "pupil"): "tab:brown", ("right_", "horizontal"): "tab:green",
                 ("right_", "vertical"): "tab:purple", ("right_", "pupil"): "tab:pink"}
MARK_COLOUR = "tab:red"
LOST_COLOUR = "0.82"
BOUND_COLOUR = "black"
AS_RECORDED = "units as recorded"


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


def gaze_units(file):
    """The unit of the gaze coordinates: the header's distance unit, where it names one."""
    unit = str(file.header.get("distance_units") or "").strip()
    return unit or AS_RECORDED


def _eye_name(prefix):
    return prefix.rstrip("_")


def _trace_label(prefix, what):
    return f"{_eye_name(prefix)} {what}" if prefix else what


def _segments_of(file, segment):
    if segment is not None:
        return [segment]
    return [s["segment"] for s in file.segments if s["numberDataRecords"] > 0] or [1]


def _panels(matplotlib_figure, ax, rows, columns):
    """The axes as [row][column]: a new Figure, or the given Axes (one for every row, or one per
    row) for a single column."""
    if ax is None:
        figure = matplotlib_figure.Figure(figsize=(min(1.5 + 4.5 * columns, 20), 1.2 + 2.4 * rows),
                                          layout="constrained")
        grid = figure.subplots(rows, columns, sharex="col", sharey="row", squeeze=False)
        return figure, [list(row) for row in grid]
    if columns > 1:
        raise ValueError("ax takes one segment: give segment= for a file with several")
    if isinstance(ax, (list, tuple, numpy.ndarray)):
        axes = list(ax)
        if len(axes) < rows:
            raise ValueError(f"ax must give {rows} axes (gaze, pupil), or one for both")
        return axes[0].figure, [[a] for a in axes[:rows]]
    return ax.figure, [[ax]] * rows


def plot(file, segment=None, ax=None):
    """Gaze (horizontal and vertical) and pupil against recording time, one column of panels per
    segment (or the segment chosen): samples whose pupil was not recognised left out, lost
    intervals shaded, marks as vertical lines, segment starts and ends as dashed lines, all
    named in the legend; the axes in the header's units. ax: None (a new Figure), one Axes for
    everything, or a pair (gaze, pupil), for one segment. Returns the Figure."""
    need("matplotlib", "File.plot")
    import matplotlib.figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    segments = _segments_of(file, segment)
    frames = [file.to_pandas(segment=s, lost="nan", invalid="nan", index="recording_time") for s in segments]
    events = file.events(segment=segment)
    eyes = gaze_items(list(frames[0].columns))
    has_pupil = any(pupil for _, _, _, pupil in eyes)
    figure, panels = _panels(matplotlib.figure, ax, 2 if has_pupil else 1, len(segments))
    handles = {}
    for column, (number, frame) in enumerate(zip(segments, frames)):
        gaze_axes, pupil_axes = panels[0][column], panels[-1][column]
        times = frame.index.to_numpy(dtype=float)
        for prefix, horz, vert, pupil in eyes:
            for key, target, what in ((horz, gaze_axes, "horizontal"), (vert, gaze_axes, "vertical"),
                                      (pupil, pupil_axes, "pupil")):
                if key is None:
                    continue
                values = frame[key].to_numpy(dtype=float, na_value=numpy.nan)
                label = _trace_label(prefix, what)
                (line,) = target.plot(times, values, linewidth=0.9, color=TRACE_COLOURS[(prefix, what)],
                                      label=label, gid=key)
                handles.setdefault(label, line)
        mine = events[events["segment"] == number]
        for target in dict.fromkeys(panel[column] for panel in panels):
            for event in mine.to_dict("records"):
                kind = event["kind"]
                if kind == "lost":
                    target.axvspan(event["onset"], event["onset"] + event["duration"], color=LOST_COLOUR, gid="lost")
                    handles.setdefault("lost fields", Patch(color=LOST_COLOUR))
                elif kind == "mark":
                    target.axvline(event["onset"], color=MARK_COLOUR, linewidth=0.8, gid="mark")
                    handles.setdefault("mark", Line2D([], [], color=MARK_COLOUR, linewidth=0.8))
                elif kind in ("segment_start", "segment_end"):
                    target.axvline(event["onset"], color=BOUND_COLOUR, linestyle="--", linewidth=0.8, gid=kind)
                    handles.setdefault("segment start / end",
                                       Line2D([], [], color=BOUND_COLOUR, linestyle="--", linewidth=0.8))
        if ax is None or column == 0:
            gaze_axes.set_title(_title(file, number if len(segments) > 1 or segment is not None else None))
        panels[-1][column].set_xlabel("recording time (s)")
    panels[0][0].set_ylabel(f"gaze ({gaze_units(file)})")
    if has_pupil:
        panels[-1][0].set_ylabel(f"pupil diameter ({AS_RECORDED})")
    if handles:
        # One legend for every panel, beside the last column's top panel.
        panels[0][-1].legend(list(handles.values()), list(handles.keys()), loc="upper left",
                             bbox_to_anchor=(1.02, 1.0), fontsize="small", borderaxespad=0.0)
    return figure


def plot_gaze(file, segment=None, ax=None, kind="points", eye=None, bins=40):
    """The 2-D gaze positions, samples whose pupil was not recognised left out, with equal scales
    on both axes in the header's units: both eyes of a binocular file (eye: "left" or "right" for
    one, named in the title), kind="points" each sample (the eyes in their colours),
    "density" a 2-D histogram per eye with a colour bar. Returns the Figure."""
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
    units = gaze_units(file)
    positions = []
    for prefix, horz, vert, _ in eyes:
        x = frame[horz].to_numpy(dtype=float, na_value=numpy.nan)
        y = frame[vert].to_numpy(dtype=float, na_value=numpy.nan)
        seen = numpy.isfinite(x) & numpy.isfinite(y)
        positions.append((prefix, x[seen], y[seen]))
    panels = 1 if kind == "points" else len(eyes)
    if ax is None:
        figure = matplotlib.figure.Figure(figsize=(5.2 * panels + 0.8, 5.0), layout="constrained")
        targets = list(figure.subplots(1, panels, squeeze=False)[0])
    else:
        targets = list(ax) if isinstance(ax, (list, tuple, numpy.ndarray)) else [ax]
        if len(targets) < panels:
            raise ValueError(f"ax must give {panels} axes, one per eye")
        targets = targets[:panels]
        figure = targets[0].figure
    named = [_eye_name(prefix) for prefix, _, _ in positions if prefix]
    which = "both eyes" if len(named) == 2 else (f"{named[0]} eye" if named else "")
    if kind == "points":
        (target,) = targets
        for prefix, x, y in positions:
            target.plot(x, y, ".", markersize=3, alpha=0.7, color=TRACE_COLOURS[(prefix, "horizontal")],
                        label=f"{_eye_name(prefix)} eye" if prefix else "gaze", gid=f"{prefix}gaze")
        if len(positions) > 1:
            target.legend(loc="upper right", fontsize="small", markerscale=4)
        target.set_title(_title(file, segment) + (f", {which}" if which else ""))
    else:
        # One bin grid for every eye, so that the panels compare.
        every_x = numpy.concatenate([x for _, x, _ in positions])
        every_y = numpy.concatenate([y for _, _, y in positions])
        extent = None
        if len(every_x):
            extent = [[every_x.min(), every_x.max()], [every_y.min(), every_y.max()]]
        for target, (prefix, x, y) in zip(targets, positions):
            _, _, _, mesh = target.hist2d(x, y, bins=bins, range=extent, cmap="viridis", cmin=None)
            mesh.set_gid(f"{prefix}density")
            figure.colorbar(mesh, ax=target, label="samples per bin")
            title = _title(file, segment)
            target.set_title(title + (f", {_eye_name(prefix)} eye" if prefix else ""))
    for target in targets:
        target.set_aspect("equal", adjustable="datalim")
        target.set_xlabel(f"horizontal gaze ({units})")
        target.set_ylabel(f"vertical gaze ({units})")
    return figure


def _title(file, segment):
    name = str(file.path).replace("\\", "/").rsplit("/", 1)[-1]
    return name if segment is None else f"{name}, segment {segment}"
