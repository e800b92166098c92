#!/usr/bin/env bash
# Ostrevane added to another project with add_subdirectory: the other
# project's targets link Ostrevane::ostrevane and Ostrevane::ostrevane_static
# (a C program, with both), and no test or benchmark of Ostrevane's is
# configured there.
#   subproject_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
cp "$source_dir/examples/roundtrip.c" "$work/app/"
cat > "$work/app/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(App C)
enable_testing()
add_subdirectory("$source_dir" ostrevane)
add_executable(app_shared roundtrip.c)
target_link_libraries(app_shared PRIVATE Ostrevane::ostrevane)
add_executable(app_static roundtrip.c)
target_link_libraries(app_static PRIVATE Ostrevane::ostrevane_static)
CMAKE
cmake -S "$work/app" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAIL: configuring a project that adds Ostrevane"; exit 1; }
if cmake --build "$work/build" --target help | grep -Eq 'unit_tests|api_tests|decode_bench|_replay'; then
  echo "FAIL: Ostrevane's tests or benchmarks are configured inside another project"; exit 1
fi
cmake --build "$work/build" --target app_shared app_static -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAIL: building against the aliases"; exit 1; }
"$work/build/app_shared" && "$work/build/app_static"
