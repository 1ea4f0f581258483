"""Packages that only some functions of kivfile need: imported when called, with an ImportError
that says what to install when they are missing."""

import importlib

_INSTALL = {
    "mne": ("MNE-Python", "python3-mne", "mne"),
    "matplotlib": ("matplotlib", "python3-matplotlib", "matplotlib"),
    "dask.dataframe": ("Dask's DataFrame", "python3-dask", "dask[dataframe]"),
}


def need(module, purpose):
    """Imports module (by its dotted name) for purpose, or raises an ImportError that names what
    to install."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        what, debian, pip = _INSTALL.get(module, (module, f"python3-{module}", module))
        raise ImportError(
            f"{purpose} needs {what}, which is not installed: on Debian `apt install {debian}`, "
            f"or `pip install {pip}` in a virtual environment"
        ) from error
