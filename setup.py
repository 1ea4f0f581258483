"""The build step of the Python package kivfile: the extension module kivfile._kivfile and the
libraries it loads come from the project's CMake build, run here with the interpreter that runs
this build, and go into the package folder beside the pure-Python part. The module finds the
libraries beside itself ($ORIGIN), so the wheel and every installed copy import from any folder.

KIVFILE_CMAKE_BUILD names the CMake build folder (default: one in setuptools' temporary
folder); KIV_JOBS the parallel jobs (default: the CPUs, at most 6)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def library_version():
    """The library's version, as the build gives it to the version resource."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as top:
        return re.search(r"project\(KIVFileLib2 VERSION ([0-9.]+)", top.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("KIVFILE_CMAKE_BUILD") or os.path.join(os.path.abspath(self.build_temp), "cmake")
        jobs = os.environ.get("KIV_JOBS") or str(min(os.cpu_count() or 1, 6))
        subprocess.run(
            ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKIV_BUILD_TESTS=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True,
        )
        subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "kivfile_extension"], check=True)
        package = os.path.join(build, "python", "kivfile")
        module = [name for name in os.listdir(package) if name.startswith("_kivfile") and name.endswith(".so")]
        if len(module) != 1:
            raise RuntimeError(f"the CMake build gave no single extension module in {package}: {module}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(package, module[0]), target)
        # The libraries the module loads, beside it.
        for name in os.listdir(package):
            if name.startswith("lib") and ".so" in name:
                shutil.copyfile(os.path.join(package, name), os.path.join(os.path.dirname(target), name))


setup(
    version=library_version(),
    ext_modules=[Extension("kivfile._kivfile", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
