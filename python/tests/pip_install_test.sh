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

# From a source tree the user cannot write (a read-only clone, another
# user's), the backend builds in a temporary directory instead of
# python/build/. Run as nobody on a read-only copy, where root can.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env -u OSTREVANE_PYTHON_BUILD HOME="$work/home")
if [[ $(id -u) != 0 ]] || ! command -v setpriv >/dev/null || ! "${as_nobody[@]}" "$python" -c '' 2>/dev/null; then
  echo "the install from a read-only tree is skipped (needs root, setpriv and $python runnable by nobody)"
  exit 0
fi
mkdir -p "$work/ro" "$work/home"
tar -C "$source" --exclude='./build*' --exclude=./python/build --exclude=./.git --exclude=./corpus -cf - . |
  tar -C "$work/ro" -xf -
chmod -R a-w "$work/ro"
chown nobody "$work/home"
chmod 755 "$work"
mkdir "$work/ro-site" && chown nobody "$work/ro-site"
(cd "$work/run" && CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" "${as_nobody[@]}" \
  "$python" -m pip install --quiet --no-build-isolation --no-index --no-cache-dir --target "$work/ro-site" \
  "$work/ro/python")
[[ ! -e "$work/ro/python/build" ]] || { echo "FAIL: the read-only tree was written"; exit 1; }
cd "$work/run"
PYTHONPATH="$work/ro-site" "$python" -c 'import ostrevane; assert ostrevane.decompress(ostrevane.compress(b"ro" * 999)) == b"ro" * 999'
echo "installed from a read-only tree"
chmod -R u+w "$work/ro"
