#!/usr/bin/env bash
# A user's first builds, in a copy of the source tree:
#  - a configure that fails (here: a CMakeLists.txt broken on purpose) is
#    redone by the next scripts/ostrevane once it is mended, without
#    deleting build/; so is a reconfigure that fails in a built tree;
#  - scripts/ostrevane builds the program alone, not the tests, and
#    `cmake --install build` works right after it;
#  - without GoogleTest the program and both libraries still build, the
#    configure says once that the tests are left out, and scripts/test
#    stops and names the package to install;
#  - without CMake both scripts name the packages to install.
#   setup_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir "$src"
# The working tree as it is, edits included, without build trees.
tar -C "$source_dir" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./corpus -cf - . |
  tar -xf - -C "$src"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
fail() { echo "FAIL: $*"; exit 1; }

printf 'a note to compress, a note to compress, a note to compress\n' > "$work/note.txt"
round_trip() {  # checks that scripts/ostrevane works on a small file
  "$src/scripts/ostrevane" "$work/note.txt" >"$work/out" || { cat "$work/out"; fail "$1: compressing"; }
  mv "$work/note.txt" "$work/original.txt"
  "$src/scripts/ostrevane" "$work/note.txt.Ostrevane" >"$work/out" || { cat "$work/out"; fail "$1: decompressing"; }
  cmp "$work/note.txt" "$work/original.txt" || fail "$1: round trip differs"
  rm -f "$work/note.txt.Ostrevane" "$work/original.txt"
}
break_configure() { cp "$src/CMakeLists.txt" "$work/CMakeLists.good"
                    echo 'message(FATAL_ERROR "configure broken on purpose")' >> "$src/CMakeLists.txt"; }
mend_configure() { cp "$work/CMakeLists.good" "$src/CMakeLists.txt"; }

# A first configure that fails leaves build/ half made.
break_configure
if "$src/scripts/ostrevane" "$work/note.txt" >"$work/out"; then fail "a broken configure succeeded"; fi
grep -q "configure broken on purpose" "$work/out" || { cat "$work/out"; fail "the configure's error is not shown"; }
[[ -f "$src/build/CMakeCache.txt" ]] || fail "the broken configure left no cache, so this test shows nothing"
mend_configure
round_trip "after a failed first configure"
[[ ! -e "$src/build/tests/cli_tests" && ! -e "$src/build/tests/unit_tests" ]] || fail "scripts/ostrevane built the tests"
cmake --install "$src/build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install after scripts/ostrevane"; }
ls "$work/prefix"/lib*/libostrevane.so "$work/prefix"/lib*/libostrevane.a "$work/prefix/bin/ostrevane" >/dev/null ||
  fail "the install after scripts/ostrevane is incomplete"

# A reconfigure that fails in a built tree.
break_configure
touch "$src/CMakeLists.txt"
if "$src/scripts/ostrevane" "$work/note.txt" >"$work/out"; then fail "a broken reconfigure succeeded"; fi
mend_configure
round_trip "after a failed reconfigure"

# Without GoogleTest (hidden from find_package).
cmake -S "$src" -B "$src/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure without GoogleTest"; }
[[ $(grep -ci googletest "$work/configure.log") == 1 ]] ||
  { cat "$work/configure.log"; fail "the configure does not say once that the tests are left out"; }
cmake --build "$src/build" --target ostrevane_program ostrevane ostrevane_static >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "the program and the libraries need GoogleTest"; }
round_trip "without GoogleTest"
if "$src/scripts/test" >"$work/out" 2>&1; then fail "scripts/test passed without GoogleTest"; fi
grep -q "libgtest-dev" "$work/out" || { cat "$work/out"; fail "scripts/test does not say what to install"; }
# Without CMake: a PATH holding only what the scripts need besides it.
mkdir "$work/bin"
for tool in bash dirname readlink mkdir cat nproc rm touch grep; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
for command in "ostrevane $work/note.txt" test; do
  # shellcheck disable=SC2086  # the command's words are split on purpose
  if PATH="$work/bin" "$src/scripts/"$command >"$work/out" 2>&1; then fail "scripts/$command ran without cmake"; fi
  grep -q "apt-get install cmake g++" "$work/out" || { cat "$work/out"; fail "scripts/$command does not say what to install"; }
done
echo "setup checks passed"
