"""The rules of BIDS 1.11 that apply to an eye-tracking export, written down as data, and a check
of a dataset folder against them. The pinned bids-validator predates eye tracking, and no
validator for 1.11 is on the registries here, so this is our own.

Each table names the file of the BIDS 1.11 schema (its src/schema/ folder) its rules come
from; they are written from that schema as we know it, kept to what concerns the files an
eye-tracking export writes. violations(folder) gives every rule a dataset breaks, as text."""

import gzip
import json
import math
import pathlib
import re

BIDS_VERSION = "1.11.0"

# rules/files/raw/task.yaml (physio and physioevents, events) and objects/entities.yaml: the
# suffixes, extensions and datatypes of the files, the entities each may carry, in the order of
# rules/entities.yaml.
ENTITY_ORDER = ["sub", "ses", "task", "acq", "ce", "rec", "dir", "run", "mod", "echo", "flip", "inv", "mt",
                "part", "proc", "space", "recording", "split", "chunk"]
FILE_RULES = {
    "physio": {"extensions": {".tsv.gz", ".json"}, "datatypes": {"beh", "eeg", "func", "ieeg", "meg", "motion",
                                                                   "nirs", "pet"},
               "required": {"sub", "task"}, "optional": {"ses", "acq", "ce", "rec", "dir", "run", "recording"}},
    "physioevents": {"extensions": {".tsv.gz", ".json"},
                     "datatypes": {"beh", "eeg", "func", "ieeg", "meg", "motion", "nirs", "pet"},
                     "required": {"sub", "task"}, "optional": {"ses", "acq", "ce", "rec", "dir", "run", "recording"}},
    "events": {"extensions": {".tsv", ".json"}, "datatypes": {"beh", "eeg", "func", "ieeg", "meg", "motion", "nirs",
                                                              "pet"},
               "required": {"sub", "task"}, "optional": {"ses", "acq", "ce", "rec", "dir", "run"}},
}
# objects/entities.yaml: a label is letters and digits, an index digits.
LABEL = re.compile(r"^[0-9a-zA-Z]+$")
INDEX_ENTITIES = {"run", "echo", "flip", "inv", "split", "chunk"}

# rules/dataset_metadata.yaml: dataset_description.json.
DATASET_DESCRIPTION = {
    "required": {"Name": str, "BIDSVersion": str},
    "recommended": {"DatasetType": str, "GeneratedBy": list},
}

# rules/sidecars/continuous.yaml (the sidecar of every continuous recording) and
# rules/sidecars/physio.yaml (PhysioType, and the eye-tracking fields where it is "eyetrack").
PHYSIO_SIDECAR = {
    "required": {
        "SamplingFrequency": "positive number",
        "StartTime": "number",
        "Columns": "unique strings",
        "PhysioType": {"generic", "eyetrack"},
    },
}
EYETRACK_SIDECAR = {
    "required": {
        "RecordedEye": {"left", "right", "cyclopean"},
        "SampleCoordinateSystem": {"gaze-on-screen", "eye-in-head", "gaze-in-world", "custom"},
        "EnvironmentCoordinates": "string",
        "Manufacturer": "string",
    },
    "recommended": {"ManufacturersModelName": "string", "EyeTrackingMethod": "string"},
    # Fields of the eye-tracking extension's drafts that 1.11 does not have: units belong to
    # each column.
    "not allowed": {"SampleCoordinateUnits"},
}
# rules/tabular_data/physio.yaml: the columns of an eye-tracking physio file, and the column
# metadata (objects/columns.yaml) the export fills for them.
EYETRACK_COLUMNS = {
    "required": ["timestamp", "x_coordinate", "y_coordinate"],
    "recommended": ["pupil_size"],
    "units required": ["timestamp", "x_coordinate", "y_coordinate", "pupil_size"],
}
# rules/sidecars/physio.yaml (the physioevents sidecar) and rules/tabular_data/physio.yaml.
PHYSIOEVENTS_SIDECAR = {
    "required": {"Columns": "unique strings", "OnsetSource": "a column of the physio file"},
    "recommended": {"Description": "string"},
    "first columns": ["onset", "duration"],
}
# rules/sidecars/task.yaml (StimulusPresentation in the task events' sidecar) with the
# definitions of objects/metadata.yaml.
STIMULUS_PRESENTATION = {
    "ScreenDistance": "positive number",
    "ScreenOrigin": "origin words",
    "ScreenResolution": "two positive integers",
    "ScreenSize": "two positive numbers",
}
ORIGIN_WORDS = [{"top", "bottom", "center"}, {"left", "right", "center"}]
# rules/tabular_data/task.yaml: the task events file has a header, onset and duration first.
TASK_EVENTS_COLUMNS = ["onset", "duration"]
# rules/checks/physio.yaml and the headerless-file rules of rules/tabular_data/physio.yaml:
# every row of a physio or physioevents file has one value per entry of Columns, numbers or n/a
# where the column is numeric.
NUMERIC_PHYSIO_COLUMNS = {"timestamp", "x_coordinate", "y_coordinate", "pupil_size"}
NUMERIC_EVENT_COLUMNS = {"onset", "duration"}


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _check_value(rule, value):
    """Whether value meets rule (a set of allowed values or a named kind)."""
    if isinstance(rule, set):
        return value in rule
    if rule == "positive number":
        return _is_number(value) and value > 0
    if rule == "number":
        return _is_number(value)
    if rule == "string":
        return isinstance(value, str) and value != ""
    if rule == "unique strings":
        return isinstance(value, list) and all(isinstance(v, str) for v in value) and len(set(value)) == len(value)
    if rule == "two positive integers":
        return (isinstance(value, list) and len(value) == 2
                and all(isinstance(v, int) and not isinstance(v, bool) and v > 0 for v in value))
    if rule == "two positive numbers":
        return isinstance(value, list) and len(value) == 2 and all(_is_number(v) and v > 0 for v in value)
    if rule == "origin words":
        return (isinstance(value, list) and 1 <= len(value) <= 2
                and (value == ["center"] or all(v in ORIGIN_WORDS[i] for i, v in enumerate(value))))
    return True  # checked elsewhere (OnsetSource)


def _fields(name, sidecar, rules, problems):
    for field, rule in rules.get("required", {}).items():
        if field not in sidecar:
            problems.append(f"{name}: REQUIRED {field} is missing")
        elif not _check_value(rule, sidecar[field]):
            problems.append(f"{name}: {field} {sidecar[field]!r} is not {rule}")
    for field, rule in rules.get("recommended", {}).items():
        if field in sidecar and not _check_value(rule, sidecar[field]):
            problems.append(f"{name}: {field} {sidecar[field]!r} is not {rule}")
    for field in rules.get("not allowed", ()):
        if field in sidecar:
            problems.append(f"{name}: {field} is not a field of BIDS {BIDS_VERSION}")


def _name_rules(path, root, problems):
    """The file name's entities, suffix and extension, and its datatype folder."""
    name = path.name
    extension = ".tsv.gz" if name.endswith(".tsv.gz") else path.suffix
    parts = name[: -len(extension)].split("_")
    suffix = parts[-1]
    rule = FILE_RULES.get(suffix)
    if rule is None:
        problems.append(f"{name}: suffix {suffix} is not one an eye-tracking export writes")
        return None
    if extension not in rule["extensions"]:
        problems.append(f"{name}: extension {extension} is not allowed for {suffix}")
    entities = {}
    order = []
    for part in parts[:-1]:
        key, _, value = part.partition("-")
        entities[key] = value
        order.append(key)
        if key not in rule["required"] | rule["optional"]:
            problems.append(f"{name}: entity {key} is not allowed for {suffix}")
        elif key in INDEX_ENTITIES:
            if not value.isdigit():
                problems.append(f"{name}: {key} must be an index, got {value!r}")
        elif not LABEL.match(value):
            problems.append(f"{name}: {key} must be a label of letters and digits, got {value!r}")
    for key in rule["required"]:
        if key not in entities:
            problems.append(f"{name}: REQUIRED entity {key} is missing")
    known = [k for k in order if k in ENTITY_ORDER]
    if known != sorted(known, key=ENTITY_ORDER.index):
        problems.append(f"{name}: entities out of order {order}")
    relative = path.relative_to(root).parts
    datatype = relative[-2]
    if datatype not in rule["datatypes"]:
        problems.append(f"{name}: datatype folder {datatype} is not allowed for {suffix}")
    expected = ["sub-" + entities.get("sub", "")] + (["ses-" + entities["ses"]] if "ses" in entities else [])
    if list(relative[:-2]) != expected:
        problems.append(f"{name}: lies in {'/'.join(relative[:-1])}, not below {'/'.join(expected)}")
    return suffix


def _rows(path):
    with gzip.open(path, "rt", encoding="utf-8", newline="") as stream:
        return [line.rstrip("\n").split("\t") for line in stream]


def _numbers(name, rows, columns, numeric, problems):
    for index, row in enumerate(rows, start=1):
        if len(row) != len(columns):
            problems.append(f"{name}: row {index} has {len(row)} values for {len(columns)} columns")
            return
        for column, value in zip(columns, row):
            if column in numeric and value != "n/a":
                try:
                    float(value)
                except ValueError:
                    problems.append(f"{name}: row {index}, {column}: {value!r} is neither a number nor n/a")
                    return


def _physio(path, problems):
    sidecar = json.loads(path.with_name(path.name.replace(".tsv.gz", ".json")).read_text())
    name = path.name
    _fields(name, sidecar, PHYSIO_SIDECAR, problems)
    columns = sidecar.get("Columns", [])
    if sidecar.get("PhysioType") == "eyetrack":
        _fields(name, sidecar, EYETRACK_SIDECAR, problems)
        for column in EYETRACK_COLUMNS["required"]:
            if column not in columns:
                problems.append(f"{name}: REQUIRED column {column} is missing")
        for column in EYETRACK_COLUMNS["units required"]:
            if column in columns and not (isinstance(sidecar.get(column), dict) and sidecar[column].get("Units")):
                problems.append(f"{name}: column {column} has no Units")
    _numbers(name, _rows(path), columns, NUMERIC_PHYSIO_COLUMNS, problems)
    return columns


def _physioevents(path, physio_columns, problems):
    sidecar = json.loads(path.with_name(path.name.replace(".tsv.gz", ".json")).read_text())
    name = path.name
    _fields(name, sidecar, PHYSIOEVENTS_SIDECAR, problems)
    columns = sidecar.get("Columns", [])
    if columns[:2] != PHYSIOEVENTS_SIDECAR["first columns"]:
        problems.append(f"{name}: Columns must begin with onset, duration, not {columns[:2]}")
    source = sidecar.get("OnsetSource")
    if physio_columns is None:
        problems.append(f"{name}: no physio file beside it")
    elif source is not None and source not in physio_columns:
        problems.append(f"{name}: OnsetSource {source!r} is not a column of the physio file")
    _numbers(name, _rows(path), columns, NUMERIC_EVENT_COLUMNS, problems)


def _task_events(path, problems):
    name = path.name
    lines = path.read_text(encoding="utf-8").splitlines()
    header = lines[0].split("\t") if lines else []
    if header[:2] != TASK_EVENTS_COLUMNS:
        problems.append(f"{name}: the header must begin with onset, duration, not {header[:2]}")
    for index, line in enumerate(lines[1:], start=1):
        values = line.split("\t")
        if len(values) != len(header):
            problems.append(f"{name}: row {index} has {len(values)} values for {len(header)} columns")
            break
    sidecar_path = path.with_suffix(".json")
    if sidecar_path.exists():
        sidecar = json.loads(sidecar_path.read_text())
        presentation = sidecar.get("StimulusPresentation", {})
        for field, value in presentation.items():
            rule = STIMULUS_PRESENTATION.get(field)
            if rule is not None and not _check_value(rule, value):
                problems.append(f"{sidecar_path.name}: StimulusPresentation.{field} {value!r} is not {rule}")


def violations(folder):
    """Every rule of the tables above that the dataset in folder breaks."""
    root = pathlib.Path(folder)
    problems = []
    description_path = root / "dataset_description.json"
    if not description_path.exists():
        problems.append("dataset_description.json is missing")
    else:
        description = json.loads(description_path.read_text())
        for field, kind in DATASET_DESCRIPTION["required"].items():
            if not isinstance(description.get(field), kind):
                problems.append(f"dataset_description.json: REQUIRED {field} is missing")
        if description.get("BIDSVersion") != BIDS_VERSION:
            problems.append(f"dataset_description.json: BIDSVersion {description.get('BIDSVersion')!r}, "
                            f"not {BIDS_VERSION}")
        for generator in description.get("GeneratedBy", []):
            if not generator.get("Name"):
                problems.append("dataset_description.json: a GeneratedBy entry has no Name")
            if not generator.get("Version"):
                problems.append("dataset_description.json: a GeneratedBy entry has no Version")
    physio_columns = {}
    for path in sorted(root.rglob("sub-*/**/*")):
        # A sidecar is named as its data file is.
        if path.is_dir() or (path.suffix == ".json" and any(path.with_name(path.stem + e).exists()
                                                             for e in (".tsv.gz", ".tsv"))):
            continue
        suffix = _name_rules(path, root, problems)
        if suffix == "physio" and path.name.endswith(".tsv.gz"):
            physio_columns[path.name.replace("_physio.tsv.gz", "")] = _physio(path, problems)
    for path in sorted(root.rglob("sub-*/**/*_physioevents.tsv.gz")):
        _physioevents(path, physio_columns.get(path.name.replace("_physioevents.tsv.gz", "")), problems)
    for path in sorted(root.rglob("sub-*/**/*_events.tsv")):
        _task_events(path, problems)
    return problems
