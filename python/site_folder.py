"""Prints the folder, relative to an installation prefix given as the argument, in which this
interpreter finds packages installed under that prefix: the shortest of its own site folders
that lies inside the prefix, else the standard layout of a prefix (lib/pythonX.Y/site-packages),
which the package then needs on PYTHONPATH."""

import os
import site
import sys
import sysconfig


def site_folder(prefix):
    prefix = os.path.abspath(prefix)
    inside = []
    for folder in site.getsitepackages():
        folder = os.path.abspath(folder)
        if folder != prefix and os.path.commonpath([folder, prefix]) == prefix:
            inside.append(os.path.relpath(folder, prefix))
    if inside:
        return min(inside, key=len)
    standard = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(standard, prefix)


if __name__ == "__main__":
    print(site_folder(sys.argv[1]))
