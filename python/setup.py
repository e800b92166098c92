"""Builds the module with the project's own CMake build (python/CMakeLists.txt).

The module is the target `ostrevane_python` of the repository's build,
configured for the interpreter running this script and linked against the
static library; this script only copies it into the package. Run from a
clone: `pip install --no-build-isolation ./python`.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


def library_version():
    """The version string the library reports, from its header."""
    header = (ROOT / "include" / "ostrevane" / "ostrevane.h").read_text()
    return re.search(r'#define OSTREVANE_VERSION_STRING "([^"]+)"', header).group(1)


def require_wheel():
    """setuptools before 70.1 builds wheels through the wheel package;
    without it pip's own message names a missing command, so say what to
    install instead."""
    if not any(command in sys.argv for command in ("bdist_wheel", "dist_info", "editable_wheel")):
        return
    try:
        import wheel  # noqa: F401
    except ImportError:
        import setuptools.command
        if not (pathlib.Path(setuptools.command.__file__).parent / "bdist_wheel.py").exists():
            sys.exit("ostrevane: building the package needs the wheel package "
                     "(Debian: sudo apt-get install python3-wheel; in a virtual environment: pip install wheel)")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            sys.exit("ostrevane: cmake not found; the module is built by the project's CMake build "
                     "(Debian: sudo apt-get install cmake g++ python3-dev)")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DOSTREVANE_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "ostrevane_python", "-j", jobs], check=True)
        built = build / "python" / ("ostrevane" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.exists():
            sys.exit(f"ostrevane: the build made no {built.name}; are the interpreter's headers installed? "
                     "(Debian: sudo apt-get install python3-dev)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


require_wheel()
setup(version=library_version(),
      ext_modules=[Extension("ostrevane", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
