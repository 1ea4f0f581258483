"""The package installs as Python users install packages, offline, with Debian's tools: from the
wheel that python3 -m build makes, by pip install --no-build-isolation from the checkout, and by
cmake --install into a prefix; each copy imports from another folder in a fresh interpreter and
reads a bundled sample. pip also puts the command kivfile on the environment's PATH: the C++ tool
shipped in the package, run by the package's console script."""

import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

SOURCE = pathlib.Path(os.environ.get("KIVFILE_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
SYSTEM_PYTHON = os.environ.get("KIVFILE_PYTHON", sys.executable)
SAMPLE = SOURCE / "examples" / "mirvex_binocular.eyd"

# Reads the sample in the interpreter under test and prints where the package came from.
PROBE = (
    "import sys, kivfile\n"
    "with kivfile.open(sys.argv[1], time_format='new') as f:\n"
    "    frame = f.to_pandas(segment=1, index='recording_time')\n"
    "print(kivfile.__file__)\n"
    "print(kivfile.__version__, len(frame), frame.index[0])\n"
)


def run(command, **kwargs):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result


def clean_env(**extra):
    """No PYTHONPATH from the test run, no user site, no network for pip."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(PYTHONNOUSERSITE="1", PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)
    return env


def build_env():
    # The CMake build folder of the package build, kept between runs of the test.
    folder = os.environ.get("KIVFILE_WHEEL_BUILD")
    return clean_env(**({"KIVFILE_CMAKE_BUILD": folder} if folder else {}))


def probe(python, elsewhere, env=None):
    result = run([python, "-c", PROBE, SAMPLE], cwd=elsewhere, env=env or clean_env())
    where, facts = result.stdout.splitlines()[-2:]
    version, rows, first_time = facts.split()
    assert version == "2.12.0" and int(rows) == 12 and float(first_time) == 5.0
    return pathlib.Path(where)


def runpaths(library):
    dynamic = run(["readelf", "-d", library]).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "RUNPATH" in line or "RPATH" in line]


def check_package_runpaths(package):
    """The extension looks beside itself only, and no library of the package has a runpath entry
    outside it: an empty entry (such as CMake's padding ":::::::") means the working folder."""
    libraries = sorted(package.glob("*.so"))
    assert {library.name for library in libraries} >= {"libkivplatform.so"} and len(libraries) == 2
    for library in libraries:
        entries = [entry for runpath in runpaths(library) for entry in runpath.split(":")]
        assert all(entry == "$ORIGIN" or entry.startswith("$ORIGIN/") for entry in entries), (library, entries)
        if library.name.startswith("_kivfile"):
            assert entries == ["$ORIGIN"]


def check_the_shipped_tool(package, venv, elsewhere):
    """The tool and the module it loads lie in the package (bin/, lib/) and look there only; the
    venv's kivfile command and python -m kivfile run that tool, from any folder, with nothing
    registered and no module named."""
    tool, module = package / "bin" / "kivfile", package / "lib" / "KIVFileLib2.so"
    assert os.access(tool, os.X_OK) and module.is_file() and (package / "lib" / "libkivplatform.so").is_file()
    for binary in [tool, *sorted((package / "lib").glob("*.so"))]:
        entries = [entry for runpath in runpaths(binary) for entry in runpath.split(":")]
        assert entries and all(entry.startswith("$ORIGIN") for entry in entries), (binary, entries)
    env = clean_env(KIV_REGISTRY_FILE=str(elsewhere / "no-registry.txt"))
    env.pop("KIVFILELIB2_MODULE", None)
    env["PATH"] = f"{venv / 'bin'}{os.pathsep}/usr/bin{os.pathsep}/bin"
    for command in (["kivfile", "--version"], [venv / "bin" / "python", "-m", "kivfile", "--version"]):
        said = run(command, cwd=elsewhere, env=env).stdout.splitlines()
        assert said == ["kivfile 2.12.0", f"module: {module}"], (command, said)
    info = run(["kivfile", "info", SAMPLE], cwd=elsewhere, env=env).stdout
    assert info.startswith(f"File: {SAMPLE}\n") and "monocular_or_binocular  \"Binocular" in info


def fresh_venv(folder):
    run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", folder], env=clean_env())
    return folder / "bin" / "python"


def test_the_wheel_holds_the_module_and_its_libraries_and_installs_into_a_fresh_venv(tmp_path):
    dist = tmp_path / "dist"
    run([SYSTEM_PYTHON, "-m", "build", "--wheel", "--no-isolation", "--outdir", dist, SOURCE], cwd=SOURCE,
        env=build_env())
    (wheel,) = dist.glob("kivfile-2.12.0-*.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        module = [n for n in names if n.startswith("kivfile/_kivfile") and n.endswith(".so")]
        assert len(module) == 1 and "kivfile/libkivplatform.so" in names and "kivfile/__init__.py" in names
        assert {"kivfile/bin/kivfile", "kivfile/lib/KIVFileLib2.so", "kivfile/lib/libkivplatform.so"} <= set(names)
        assert any(n.endswith(".dist-info/entry_points.txt") for n in names)
        archive.extract(module[0], tmp_path / "unpacked")
        archive.extract("kivfile/libkivplatform.so", tmp_path / "unpacked")
    check_package_runpaths(tmp_path / "unpacked" / "kivfile")

    python = fresh_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", wheel], env=clean_env())
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    where = probe(python, elsewhere)
    assert where.is_relative_to(tmp_path / "venv")
    check_the_shipped_tool(where.parent, tmp_path / "venv", elsewhere)


def test_pip_installs_from_the_checkout_without_build_isolation(tmp_path):
    python = fresh_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", SOURCE], cwd=tmp_path, env=build_env())
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    where = probe(python, elsewhere)
    assert where.is_relative_to(tmp_path / "venv")
    check_package_runpaths(where.parent)
    check_the_shipped_tool(where.parent, tmp_path / "venv", elsewhere)


def test_cmake_install_into_a_prefix_gives_a_package_that_imports(tmp_path):
    build = os.environ["KIVFILE_BUILD_TREE"]
    prefix = tmp_path / "prefix with space"
    result = run(["cmake", "--install", build, "--component", "python", "--prefix", prefix], env=clean_env())
    said = [line for line in result.stdout.splitlines() if "the Python package is in" in line]
    assert len(said) == 1, result.stdout
    site = pathlib.Path(said[0].split(" is in ", 1)[1].split(" (PYTHONPATH=", 1)[0])
    assert site.is_relative_to(prefix) and (site / "kivfile" / "libkivplatform.so").is_file()
    assert "dist-packages" in site.name or "site-packages" in site.name
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    where = probe(SYSTEM_PYTHON, elsewhere, env=clean_env(PYTHONPATH=str(site)))
    assert where == site / "kivfile" / "__init__.py"
    check_package_runpaths(where.parent)


@pytest.mark.parametrize("prefix,expected", [("/usr/local", "lib/python{v}/dist-packages"),
                                             ("/opt/kivfilelib2", "lib/python{v}/site-packages")])
def test_the_site_folder_is_the_interpreters_own(prefix, expected):
    """Debian's interpreter reads /usr/local/lib/pythonX.Y/dist-packages; any other prefix gets
    the standard layout, which the install names for PYTHONPATH."""
    version = run([SYSTEM_PYTHON, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"]).stdout.strip()
    folders = run([SYSTEM_PYTHON, "-c", "import site; print('\\n'.join(site.getsitepackages()))"]).stdout.split()
    got = run([SYSTEM_PYTHON, SOURCE / "python" / "site_folder.py", prefix]).stdout.strip()
    if prefix == "/usr/local" and f"/usr/local/lib/python{version}/dist-packages" not in folders:
        expected = "lib/python{v}/site-packages"  # not Debian's interpreter
    assert got == expected.format(v=version)
