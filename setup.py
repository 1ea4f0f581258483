"""The build step of the Python package kivfile: the extension module kivfile._kivfile and the
libraries it loads come from the project's CMake build, run here with the interpreter that runs
this build, and go into the package folder beside the pure-Python part. The module finds the
libraries beside itself ($ORIGIN), so the wheel and every installed copy import from any folder.

The command-line tool comes with it: the project's install of the tool and the library module
(bin/ and lib/, each finding the other through its installed runpath and module search) goes
into the package folder as kivfile/bin and kivfile/lib, and the console script kivfile
(kivfile.__main__) runs that tool, so pip puts the command on the environment's PATH.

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
             f"-DPython3_EXECUTABLE={sys.executable}", "-DCMAKE_INSTALL_BINDIR=bin", "-DCMAKE_INSTALL_LIBDIR=lib"],
            check=True,
        )
        # The whole build without the tests: the library's install component, from which the tool
        # is shipped, holds the registration program and kivread too.
        subprocess.run(["cmake", "--build", build, "-j", jobs], check=True)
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
        self.ship_the_tool(build, os.path.dirname(target))

    def ship_the_tool(self, build, package):
        """The installed tool and module (with their installed runpaths, not the build tree's)
        into the package's bin and lib folders."""
        stage = os.path.join(os.path.abspath(self.build_temp), "tool-install")
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.run(["cmake", "--install", build, "--component", "KIVFileLib2", "--prefix", stage], check=True,
                       stdout=subprocess.DEVNULL)
        for folder, wanted in (("bin", ("kivfile",)), ("lib", ("KIVFileLib2.so", "KIVFileLib2.tlb", "libkivplatform.so"))):
            os.makedirs(os.path.join(package, folder), exist_ok=True)
            for name in wanted:
                source = os.path.join(stage, folder, name)
                if name.endswith(".tlb") and not os.path.exists(source):
                    continue  # built only where the type library compiler is found
                shutil.copy(source, os.path.join(package, folder, name))  # keeps the tool executable


setup(
    version=library_version(),
    ext_modules=[Extension("kivfile._kivfile", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
