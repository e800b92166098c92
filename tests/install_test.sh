#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example (a C-only
# project) against the installed CMake package, with the shared and with
# the static library, and through pkg-config, and runs each; then does the
# same with an install under other include and library directories.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"; source="$2"
prefix="$(mktemp -d)"; trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/ostrevane/ostrevane.h bin/ostrevane share/man/man1/ostrevane.1 share/doc/Ostrevane/format.md; do
  [[ -e "$prefix/$f" ]] || { echo "missing $f"; exit 1; }
done
ls "$prefix"/lib*/libostrevane.a "$prefix"/lib*/libostrevane.so >/dev/null
# The header's version is the one the manual page and the packages carry.
version="$(sed -n 's/^#define OSTREVANE_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
             "$prefix/include/ostrevane/ostrevane.h" | paste -sd.)"
grep -q "\"Ostrevane $version\"" "$prefix/share/man/man1/ostrevane.1" || { echo "the manual page is not $version"; exit 1; }
grep -qx "Version: $version" "$prefix"/lib*/pkgconfig/ostrevane.pc || { echo "the .pc file is not $version"; exit 1; }
cmake -S "$source/examples" -B "$prefix/example-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/example-build" >/dev/null
LD_LIBRARY_PATH="$(dirname "$(ls "$prefix"/lib*/libostrevane.so)")" "$prefix/example-build/roundtrip"
"$prefix/example-build/roundtrip_static"
if command -v pkg-config >/dev/null; then
  pcdir="$(dirname "$(ls "$prefix"/lib*/pkgconfig/ostrevane.pc)")"
  flags="$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs ostrevane)"
  cc "$source/examples/roundtrip.c" $flags -o "$prefix/roundtrip-pc"
  LD_LIBRARY_PATH="$(dirname "$(ls "$prefix"/lib*/libostrevane.so)")" "$prefix/roundtrip-pc"
fi

# Installed under other directories (as distributions lay them out), the
# CMake package and the .pc file still name where the header and the
# libraries went.
dirs=(-DCMAKE_INSTALL_INCLUDEDIR=include/ostrevane-0 -DCMAKE_INSTALL_LIBDIR=lib64/deep)
cmake -S "$source" -B "$prefix/dirs-build" -DCMAKE_BUILD_TYPE=Release -DOSTREVANE_BUILD_TESTS=OFF \
  -DOSTREVANE_BUILD_BENCHMARKS=OFF -DOSTREVANE_PYTHON=OFF "${dirs[@]}" >/dev/null
cmake --build "$prefix/dirs-build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null
cmake --install "$prefix/dirs-build" --prefix "$prefix/dirs" >/dev/null
[[ -e "$prefix/dirs/include/ostrevane-0/ostrevane/ostrevane.h" ]] || { echo "missing the header under include/ostrevane-0"; exit 1; }
cmake -S "$source/examples" -B "$prefix/dirs-example" -DOstrevane_DIR="$prefix/dirs/lib64/deep/cmake/Ostrevane" >/dev/null ||
  { echo "FAIL: the package installed under other directories is not usable"; exit 1; }
cmake --build "$prefix/dirs-example" >/dev/null
"$prefix/dirs-example/roundtrip_static"
if command -v pkg-config >/dev/null; then
  flags="$(PKG_CONFIG_PATH="$prefix/dirs/lib64/deep/pkgconfig" pkg-config --cflags --libs ostrevane)"
  cc "$source/examples/roundtrip.c" $flags -o "$prefix/roundtrip-dirs-pc"
  LD_LIBRARY_PATH="$prefix/dirs/lib64/deep" "$prefix/roundtrip-dirs-pc"
fi
