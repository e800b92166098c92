#!/usr/bin/env bash
# Whether two builds of the program write the same streams and the same
# console lines, byte for byte, at several thread counts.
#   bench/same_output.sh BASE_BINARY NEW_BINARY FILE ...
# THREADS lists the OSTREVANE_THREADS values (default "1 2 7 15"). Prints
# one line per file and thread count; exits 1 when any differs.
set -euo pipefail
(($# >= 3)) || { echo "usage: bench/same_output.sh BASE_BINARY NEW_BINARY FILE ..."; exit 2; }
# Absolute, since each run starts in a scratch folder of its own.
base="$(readlink -f "$1")"; new="$(readlink -f "$2")"; shift 2
read -r -a thread_counts <<< "${THREADS:-1 2 7 15}"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
differ=0
for f in "$@"; do
  name=$(basename "$f")
  # A compressed file given by a glob would be decompressed, not compared.
  [[ $name == *.Ostrevane ]] && { echo "$name: skipped (a compressed file)"; continue; }
  for t in "${thread_counts[@]}"; do
    for side in base new; do
      bin=$base; [[ $side == new ]] && bin=$new
      mkdir -p "$work/$side"; cp "$f" "$work/$side/$name"
      # The console names the input; run both from the same relative name.
      (cd "$work/$side" && OSTREVANE_THREADS="$t" "$bin" "$name" >"console" 2>&1) || echo "exit $?" >>"$work/$side/console"
    done
    verdict=same
    cmp -s "$work/base/$name.Ostrevane" "$work/new/$name.Ostrevane" || verdict="stream differs"
    for side in base new; do
      sed -E 's/(RAM-to-RAM performance: )-?[0-9]+( bytes\/s)/\1N\2/g' "$work/$side/console" >"$work/$side/console.masked"
    done
    cmp -s "$work/base/console.masked" "$work/new/console.masked" || verdict="$verdict; console differs"
    [[ $verdict == same ]] || differ=1
    echo "$name threads=$t: $verdict"
    rm -rf "$work/base" "$work/new"
  done
done
exit "$differ"
