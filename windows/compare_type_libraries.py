#!/usr/bin/env python3
"""Compares the two type library transcripts of windows/check.sh:

  compare_type_libraries.py LINUX_TRANSCRIPT WINE_TRANSCRIPT

LINUX_TRANSCRIPT is the library's own type library as the platform layer reads it,
WINE_TRANSCRIPT widl's type library of the same IDL as the system reads it. They must be equal
line for line once the known differences below are taken out of the Wine side; each known
difference says why it is there and is applied only where it matches. Any other difference
fails (exit 1) and is printed. A known difference that no longer occurs is reported, so the
list can shrink.
"""

import re
import sys

# memids of the IUnknown and IDispatch methods (0x60000000 to 0x6001FFFF).
INHERITED_MEMID = re.compile(r"^  func memid=(161061\d{4}|161067\d{4}) ")
DISPATCH_TYPE = re.compile(r"^type .* kind=4 flags=0x([0-9A-F]+) .* funcs=(\d+) ")
FDUAL = 0x40
FOLEAUTOMATION = 0x100


def drop_inherited_dispatch_functions(lines):
    """The dispinterface view of a dual interface on Windows lists the three IUnknown and the
    four IDispatch methods before the interface's own (memids 0x60000000 onward, FUNC_DISPATCH),
    and counts them in cFuncs; the platform layer lists and counts only the interface's own
    methods, which is all that GetIDsOfNames and Invoke serve through it."""
    out, changed, in_dispatch, dropping = [], 0, False, False
    for line in lines:
        if line.startswith("type "):
            in_dispatch = DISPATCH_TYPE.match(line) is not None
            dropping = False
        if in_dispatch and INHERITED_MEMID.match(line):
            dropping = True
            changed += 1
            continue
        if dropping and line.startswith("    param "):
            continue
        dropping = False
        out.append(line)
    if changed:
        # The type line counts the dropped functions too.
        for i, line in enumerate(out):
            m = DISPATCH_TYPE.match(line)
            if m:
                out[i] = line.replace(f" funcs={m.group(2)} ", f" funcs={int(m.group(2)) - changed} ", 1)
    return out, changed


def add_oleautomation_to_dual_dispatch(lines):
    """The dispinterface view of a dual interface on Windows carries TYPEFLAG_FDUAL and
    TYPEFLAG_FDISPATCHABLE but not TYPEFLAG_FOLEAUTOMATION, which belongs to the interface view;
    the platform layer reports the interface's flags in both views."""
    out, changed = [], 0
    for line in lines:
        m = DISPATCH_TYPE.match(line)
        if m:
            flags = int(m.group(1), 16)
            if flags & FDUAL and not flags & FOLEAUTOMATION:
                line = line.replace(f" flags=0x{m.group(1)} ", f" flags=0x{flags | FOLEAUTOMATION:X} ", 1)
                changed += 1
        out.append(line)
    return out, changed


KNOWN_DIFFERENCES = [
    ("the dispatch view lists the inherited IUnknown and IDispatch methods", drop_inherited_dispatch_functions),
    ("the dispatch view of a dual interface has no TYPEFLAG_FOLEAUTOMATION", add_oleautomation_to_dual_dispatch),
]


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        linux = f.read().splitlines()
    with open(argv[2], encoding="utf-8") as f:
        wine = f.read().splitlines()
    for name, rewrite in KNOWN_DIFFERENCES:
        wine, changed = rewrite(wine)
        if changed:
            print(f"known difference, in {changed} places: {name}")
        else:
            print(f"note: the known difference no longer occurs: {name}")
    if linux == wine:
        print(f"same type library transcript apart from the known differences ({len(linux)} lines)")
        return 0
    import difflib

    print("the type library transcripts differ (- Linux, + Windows under Wine, known differences taken out):")
    for line in difflib.unified_diff(linux, wine, "linux", "wine", lineterm="", n=1):
        print(line)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
