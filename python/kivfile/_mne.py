"""A recording as an mne.io.RawArray: the rate grid with lost fields NaN, one "misc" channel per
numeric item, and the events as annotations."""

import numpy

from ._optional import need


def annotation_of(event):
    """The description and channels of an event as an MNE annotation."""
    kind = event["kind"]
    value = event["value"]
    if kind == "lost":
        return "BAD_lost", ()
    if kind in ("mark", "xdat"):
        return f"{kind}/{event['channel']}/{value}", (event["channel"],)
    return f"{kind}/{value}", ()


def numeric_keys(frame):
    """The columns of numeric items (pandas' nullable integers included; booleans and texts not)."""
    return [key for key in frame.columns if frame[key].dtype.kind in "fiu"]


def _segment_raw(mne, file, segment):
    frame = file.to_pandas(segment=segment, lost="nan", index="recording_time")
    keys = numeric_keys(frame)
    data = numpy.empty((len(keys), len(frame)))
    for row, key in enumerate(keys):
        data[row] = frame[key].to_numpy(dtype=float, na_value=numpy.nan)
    info = mne.create_info(ch_names=keys, sfreq=file.rate_in_use(), ch_types="misc", verbose=False)
    raw = mne.io.RawArray(data, info, verbose=False)
    start = float(frame.index[0]) if len(frame) else 0.0
    events = file.events(segment=segment)
    onsets, durations, descriptions, channels = [], [], [], []
    for event in events.to_dict("records"):
        description, chans = annotation_of(event)
        onsets.append(event["onset"] - start)
        durations.append(event["duration"])
        descriptions.append(description)
        channels.append(chans)
    raw.set_annotations(mne.Annotations(onsets, durations, descriptions, ch_names=channels))
    return raw


def to_mne(file, segment=None):
    mne = need("mne", "File.to_mne")
    if segment is not None:
        return _segment_raw(mne, file, segment)
    segments = [s["segment"] for s in file.segments if s["numberDataRecords"] > 0]
    if not segments:
        raise ValueError(f"{file.path}: no segment holds a record")
    raws = [_segment_raw(mne, file, s) for s in segments]
    if len(raws) == 1:
        return raws[0]
    # Joined in order; MNE marks each join with "BAD boundary" and "EDGE boundary".
    return mne.concatenate_raws(raws, verbose=False)
