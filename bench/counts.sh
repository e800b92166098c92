#!/usr/bin/env bash
# Instructions and mispredicted branches of whole compressions, counted by
# cachegrind: exact and repeatable where wall time on a shared machine is
# not, so two builds can be compared change by change.
#   bench/counts.sh FILE BINARY [BINARY ...]
# Only the first 4,000,000 bytes of FILE are compressed (cachegrind runs
# some fifty times slower than the program). Needs valgrind.
set -euo pipefail
if (($# < 2)); then
  echo "usage: bench/counts.sh FILE BINARY [BINARY ...]" >&2
  exit 2
fi
if ! command -v valgrind >/dev/null; then
  echo "counts.sh: valgrind is not installed; nothing counted" >&2
  exit 0
fi
file="$1"; shift
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
head -c 4000000 "$file" > "$work/slice"
printf "%-40s %16s %14s\n" binary instructions mispredicts
for binary in "$@"; do
  cp "$work/slice" "$work/input"
  valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes \
    --cachegrind-out-file="$work/out" "$binary" "$work/input" >/dev/null 2>"$work/log"
  instructions=$(awk '/I +refs:/ {print $NF}' "$work/log")
  mispredicts=$(awk '/Mispredicts:/ {print $3}' "$work/log")
  printf "%-40s %16s %14s\n" "$binary" "$instructions" "$mispredicts"
  rm -f "$work/input" "$work/input.Ostrevane" "$work/out"
done
