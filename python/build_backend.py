"""The package's build backend, on the standard library alone.

`pip install --no-build-isolation ./python` calls it (PEP 517): it builds
the target `ostrevane_python` with the project's own CMake build, for the
interpreter running pip, and packs that module into a wheel. It needs
CMake, a C++20 compiler and the interpreter's headers (Debian:
sudo apt-get install cmake g++ python3-dev), and no Python package at all,
so any interpreter installs it the same way, offline; setuptools would
build wheels only with the wheel package beside it, which an interpreter
of its own (pyenv, a virtual environment) often lacks.

The build tree stays in python/build/ (or OSTREVANE_PYTHON_BUILD), so a
second install rebuilds only what changed; from a source tree the user
cannot write (a read-only clone, another user's), the build runs in a
temporary directory removed once the wheel is packed. The package builds from a clone of the repository: there is
no source distribution.
"""
import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
NAME = "ostrevane"


class UnsupportedOperation(Exception):
    """The backend cannot do what was asked (PEP 517's name for it)."""


def _version():
    """The library's version string, spelled from its header's numbers as
    the header spells it."""
    header = (ROOT / "include" / "ostrevane" / "ostrevane.h").read_text()
    return ".".join(re.search(rf"#define OSTREVANE_VERSION_{part} (\d+)", header).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def _tag():
    """The wheel's tag: this CPython's version and ABI, this platform."""
    if sys.implementation.name != "cpython":
        sys.exit(f"{NAME}: the module is built against CPython's C API, not {sys.implementation.name}'s")
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"cp{version}-cp{version}{sys.abiflags}-{platform}"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _metadata_files():
    readme = (HERE / "README.md").read_text()
    metadata = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\n"
                "Summary: Ostrevane streams from Python: an LZSS format built for decompression speed\n"
                "Requires-Python: >=3.10\nDescription-Content-Type: text/markdown\n\n" + readme)
    wheel = f"Wheel-Version: 1.0\nGenerator: {NAME} build_backend\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    return {f"{_dist_info()}/METADATA": metadata.encode(), f"{_dist_info()}/WHEEL": wheel.encode()}


def _writable(directory):
    """Whether `directory` exists or can be made, and takes new files."""
    try:
        directory.mkdir(parents=True, exist_ok=True)
    except OSError:
        return False
    return os.access(directory, os.W_OK | os.X_OK)


def _build_module(trees):
    """Builds the module for this interpreter in a tree under `trees` and
    returns its path."""
    if shutil.which("cmake") is None:
        sys.exit(f"{NAME}: cmake not found; the module is built by the project's CMake build "
                 "(Debian: sudo apt-get install cmake g++ python3-dev)")
    # One tree per interpreter's headers, which virtual environments of one
    # interpreter share.
    headers = sysconfig.get_config_var("INCLUDEPY") or sys.executable
    build = trees / f"{_tag()}-{hashlib.sha256(headers.encode()).hexdigest()[:8]}"
    configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                 "-DOSTREVANE_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    # The build's output goes to pip's log; the interpreter's streams may
    # be pipes pip reads.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "--target", "ostrevane_python", "-j", jobs], check=True,
                   stdout=sys.stderr)
    module = build / "python" / (NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    if not module.exists():
        sys.exit(f"{NAME}: the build made no {module.name}: the interpreter's headers are missing "
                 "(Debian: sudo apt-get install python3-dev)")
    return module


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    for name, data in _metadata_files().items():
        path = pathlib.Path(metadata_directory) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return _dist_info()


def _module_bytes():
    """The built module's name and contents. OSTREVANE_PYTHON_BUILD names
    the build trees' directory; without it, python/build/, or a temporary
    directory when the source tree cannot take it."""
    given = os.environ.get("OSTREVANE_PYTHON_BUILD")
    trees = pathlib.Path(given) if given else HERE / "build"
    if given or _writable(trees):
        module = _build_module(trees)
        return module.name, module.read_bytes()
    print(f"{NAME}: {trees} cannot be written; building in a temporary directory", file=sys.stderr)
    with tempfile.TemporaryDirectory(prefix=f"{NAME}-build-") as temporary:
        module = _build_module(pathlib.Path(temporary))
        return module.name, module.read_bytes()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    module_name, module_data = _module_bytes()
    files = {module_name: module_data, **_metadata_files()}
    record_name = f"{_dist_info()}/RECORD"
    record = "".join(_record_line(name, data) for name, data in files.items()) + f"{record_name},,\n"
    files[record_name] = record.encode()
    wheel_name = f"{NAME}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name == module_name else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    raise UnsupportedOperation(f"{NAME} builds from a clone of the repository: pip install ./python")
