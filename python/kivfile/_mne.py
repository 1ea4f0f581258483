"""A recording as MNE-Python data: the rate grid (lost fields NaN) on the recording's own clock,
one channel per numeric item and per recognition flag, the events as annotations.

Channel types: where the running MNE knows eye-tracking channels, the gaze items are "eyegaze"
(with their eye and axis) and the pupil items "pupil"; an older MNE (Debian's 1.3 has none) gets
"misc" for every channel, and README gives the set_channel_types line for a newer one.

Time: the segments lie on one Raw at their recording times (first_samp counts from the clock's
zero), the time between them NaN under "BAD_ACQ_SKIP", which MNE's functions leave out; or one
Raw per segment with per_segment=True."""

import datetime
import inspect
import re

import numpy

from ._optional import need
from .plot import gaze_items

# A kind's values go into its description ("mark/3") only while they are this few: a browser
# or events_from_annotations with hundreds of descriptions shows nothing anyone can read.
MOST_SUFFIXED_VALUES = 16

# The gaps between segments that one Raw fills with NaN, at most: this many times the samples
# recorded, or ten minutes, whichever is more. A longer pause is per_segment=True's.
GAP_FACTOR = 3
GAP_SECONDS = 600

_BAD = {"lost": "BAD_lost", "blink": "BAD_blink", "track_loss": "BAD_track_loss"}
_MONTHS = {m: i for i, m in enumerate(
    ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"), start=1)}


def meas_date_of(creation_time):
    """The header's creation time as a UTC datetime (the recorder keeps local time and names no
    zone, so the time is taken as it stands), or None where the text is no time these recorders
    write: "NOV 4, 2026  11:3:58.40" or "11/04/2026 14:32:07" (month first; day first where the
    first number cannot be a month)."""
    text = (creation_time or "").strip()
    named = re.fullmatch(r"([A-Za-z]{3})[A-Za-z]*\.? +(\d{1,2}), *(\d{4}) +(\d{1,2}):(\d{1,2}):(\d{1,2})(?:\.(\d+))?", text)
    numbered = re.fullmatch(r"(\d{1,2})/(\d{1,2})/(\d{4}) +(\d{1,2}):(\d{1,2}):(\d{1,2})(?:\.(\d+))?", text)
    try:
        if named:
            month = _MONTHS.get(named.group(1).upper())
            if month is None:
                return None
            day, year, hour, minute, second, fraction = named.groups()[1:]
        elif numbered:
            month, day, year, hour, minute, second, fraction = numbered.groups()
            if int(month) > 12:
                month, day = day, month
        else:
            return None
        micro = int(((fraction or "0") + "000000")[:6])
        return datetime.datetime(int(year), int(month), int(day), int(hour), int(minute), int(second), micro,
                                 tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def eyetracking_types(mne):
    """Whether the running MNE has the channel types "eyegaze" and "pupil"."""
    try:
        mne.create_info(["gaze", "pupil"], 1.0, ["eyegaze", "pupil"], verbose=False)
    except (KeyError, ValueError):
        return False
    return True


def channel_types(keys, eyetracking):
    """Per channel: ("eyegaze", eye, axis), ("pupil", eye, None) or ("misc", None, None); eye
    "left", "right" or None where the item does not say, axis "x" or "y"."""
    types = {key: ("misc", None, None) for key in keys}
    if not eyetracking:
        return types
    present = set(keys)
    for prefix, horz, vert, pupil in gaze_items(keys):
        eye = prefix.rstrip("_") or None
        for key, kind, axis in ((horz, "eyegaze", "x"), (vert, "eyegaze", "y"), (pupil, "pupil", None)):
            if key in present:
                types[key] = (kind, eye, axis)
    return types


def apply_channel_types(raw, types):
    """Sets the types, and for eye-tracking channels the eye (loc[3]: -1 left, 1 right) and the
    axis (loc[4]: -1 x, 1 y) where MNE's eye-tracking functions read them."""
    changed = {key: kind for key, (kind, _, _) in types.items() if kind != "misc"}
    if not changed:
        return
    raw.set_channel_types(changed, verbose=False)
    names = list(raw.ch_names)
    for key, (kind, eye, axis) in types.items():
        if kind == "misc":
            continue
        loc = raw.info["chs"][names.index(key)]["loc"]
        if eye is not None:
            loc[3] = -1.0 if eye == "left" else 1.0
        if axis is not None:
            loc[4] = -1.0 if axis == "x" else 1.0


def channel_keys(frame):
    """The columns that become channels: numeric items (pandas' nullable integers included) and
    the boolean items, whose recognition flags MNE's blink tools need; texts are left out."""
    return [key for key in frame.columns if frame[key].dtype.kind in "fiub" or str(frame[key].dtype) == "boolean"]


def describe(events):
    """One description per event: "BAD_lost", "BAD_blink" and "BAD_track_loss" for the
    intervals MNE should leave out; else the kind, with "/value" while the kind has few values."""
    values = {}
    for kind, value in zip(events["kind"], events["value"]):
        values.setdefault(kind, set()).add(str(value))
    out = []
    for kind, value in zip(events["kind"], events["value"]):
        if kind in _BAD:
            out.append(_BAD[kind])
        elif kind != "video" and len(values[kind]) <= MOST_SUFFIXED_VALUES:
            out.append(f"{kind}/{value}")
        else:
            out.append(kind)
    return out


def _covered_channels(file, keys):
    """Per recognition item's name, the channels its false value takes away (and itself)."""
    from . import _kivfile

    items, columns = file.items, file.columns
    present = set(keys)
    covered = {}
    for item, cover in enumerate(_kivfile.recognition_cover(items)):
        if cover >= 0 and columns[item] in present:
            covered.setdefault(items[cover], [columns[cover]] if columns[cover] in present else []).append(columns[item])
    return covered


def _annotations(mne, file, events, keys, first_time, meas_date):
    covered = _covered_channels(file, keys)
    present = set(keys)
    descriptions = describe(events)
    onsets, durations, channels, extras = [], [], [], []
    for event, description in zip(events.to_dict("records"), descriptions):
        channel = event["channel"] if isinstance(event["channel"], str) else None
        if event["kind"] in ("blink", "track_loss"):
            chans = tuple(covered.get(channel, ()))
        elif channel in present:
            chans = (channel,)
        else:
            chans = ()
        onsets.append(event["onset"] if meas_date is not None else event["onset"] - first_time)
        durations.append(event["duration"])
        channels.append(chans)
        extras.append({"value": str(event["value"]), "channel": channel or "", "record": int(event["record"])})
    options = {"orig_time": meas_date, "ch_names": channels}
    if "extras" in inspect.signature(mne.Annotations).parameters:
        options["extras"] = extras  # the value of every event, also where the description has none
    return onsets, durations, descriptions, options


def _frames(file, segments, invalid):
    frames = []
    for segment in segments:
        frame = file.to_pandas(segment=segment, lost="nan", index="recording_time", invalid=invalid)
        if len(frame):
            frames.append((segment, frame))
    if not frames:
        raise ValueError(f"{file.path}: no segment holds a record")
    return frames


def _matrix(frame, keys):
    """The channels' rows: the values as floats, a flag 1 or 0, anything missing NaN."""
    data = numpy.empty((len(keys), len(frame)))
    for row, key in enumerate(keys):
        column = frame[key]
        if column.dtype.kind == "b" or str(column.dtype) == "boolean":
            column = column.astype("Float64")
        data[row] = column.to_numpy(dtype=float, na_value=numpy.nan)
    return data


def _raw(mne, file, placed, rate, first_samp, length, keys, events, meas_date, gaps):
    data = numpy.full((len(keys), length), numpy.nan)
    for offset, frame in placed:
        data[:, offset:offset + len(frame)] = _matrix(frame, keys)
    eyetracking = eyetracking_types(mne)
    info = mne.create_info(ch_names=keys, sfreq=rate, ch_types="misc", verbose=False)
    raw = mne.io.RawArray(data, info, first_samp=first_samp, verbose=False)
    apply_channel_types(raw, channel_types(keys, eyetracking))
    if meas_date is not None:
        raw.set_meas_date(meas_date)
    onsets, durations, descriptions, options = _annotations(mne, file, events, keys, raw.first_time, meas_date)
    for start, duration in gaps:
        onsets.append(start if meas_date is not None else start - raw.first_time)
        durations.append(duration)
        descriptions.append("BAD_ACQ_SKIP")
        options["ch_names"].append(())
        if "extras" in options:
            options["extras"].append({"value": "", "channel": "", "record": 0})
    # A segment's start lasts to the end of its last sample's field, which MNE's data range (up
    # to the last sample's onset) does not reach: MNE shortens it, which needs no warning.
    raw.set_annotations(mne.Annotations(onsets, durations, descriptions, **options), verbose="error")
    return raw


def to_mne(file, segment=None, per_segment=False, invalid="keep"):
    mne = need("mne", "File.to_mne")
    rate = file.rate_in_use()
    meas_date = meas_date_of(file.header.get("creation_time"))
    numbers = [segment] if segment is not None else [s["segment"] for s in file.segments if s["numberDataRecords"] > 0]
    frames = _frames(file, numbers, invalid)
    keys = channel_keys(frames[0][1])
    events = file.events(segment=segment)

    def start_of(frame):
        return int(round(float(frame.index[0]) * rate))

    if per_segment:
        raws = []
        for number, frame in frames:
            raws.append(_raw(mne, file, [(0, frame)], rate, start_of(frame), len(frame), keys,
                             events[events["segment"] == number], meas_date, []))
        return raws
    # The segments at their places on the recording's clock, in samples from the first's start.
    first = start_of(frames[0][1])
    placed, gaps, end = [], [], 0
    for number, frame in frames:
        offset = start_of(frame) - first
        if offset < end:
            raise ValueError(f"{file.path}: segment {number} starts before the one before it ends on the "
                             "recording's clock; to_mne(per_segment=True) gives each segment its own Raw")
        if offset > end:
            gaps.append(((first + end) / rate, (offset - end) / rate))
        placed.append((offset, frame))
        end = offset + len(frame)
    recorded = sum(len(frame) for _, frame in frames)
    if end - recorded > max(GAP_FACTOR * recorded, GAP_SECONDS * rate):
        raise ValueError(f"{file.path}: the segments lie {(end - recorded) / rate:.1f} s apart in all, too far for "
                         "one Raw; to_mne(per_segment=True) gives each segment its own Raw")
    return _raw(mne, file, placed, rate, first, end, keys, events, meas_date, gaps)
