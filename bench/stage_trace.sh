#!/usr/bin/env bash
# The fast encoder's stage timeline: wall time and cores busy per stage
# (encoder/fast/stage_trace.h), from a build of its own with the trace
# compiled in.
#   bench/stage_trace.sh FILE [THREADS ...]
# THREADS are OSTREVANE_THREADS values (0 = one per core; default 0).
# The build goes to build-trace/ beside build/; the compressed file is
# written beside FILE, as the program always does.
set -euo pipefail
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
file="$1"; shift
threads=("$@"); ((${#threads[@]})) || threads=(0)
build="$root/build-trace"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-DOSTREVANE_STAGE_TRACE >/dev/null
cmake --build "$build" -j4 --target ostrevane_program >/dev/null
for t in "${threads[@]}"; do
  echo "== $(basename "$file"), OSTREVANE_THREADS=$t"
  OSTREVANE_THREADS="$t" "$build/ostrevane" "$file" 2>&1 >/dev/null | grep '^trace'
done
