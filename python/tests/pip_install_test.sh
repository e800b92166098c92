#!/usr/bin/env bash
# pip installs the package from the source tree, with the command the
# README gives, into a fresh directory, and the installed module works
# outside the build tree, under the library's version.
#   pip_install_test.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python=$1 source=$2 work=$3
if ! "$python" -m pip --version >/dev/null 2>&1; then
  echo "pip not found for $python: the install test is skipped (Debian: apt-get install python3-pip)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/run"
OSTREVANE_PYTHON_BUILD="$work/build" CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
  "$python" -m pip install --quiet --no-build-isolation --no-index --no-cache-dir --target "$work/site" \
  "$source/python"
cd "$work/run"
PYTHONPATH="$work/site" "$python" - "$work/site" <<'PY'
import importlib.metadata, pathlib, sys
import ostrevane
assert pathlib.Path(ostrevane.__file__).parent == pathlib.Path(sys.argv[1]), ostrevane.__file__
assert importlib.metadata.version("ostrevane") == ostrevane.__version__
data = b"installed " * 1000
assert ostrevane.decompress(ostrevane.compress(data)) == data
print("installed", ostrevane.__version__, "at", ostrevane.__file__)
PY
