#!/usr/bin/env bash
# Every run's wall time and peak memory, for builds taking turns, so that
# the worst peak shows and not only the median.
#   bench/peak_runs.sh REPEATS "THREADS" "BINARY ..." FILE ...
# Prints per file, thread count and build: seconds/bytes-per-input-byte
# for each run. A BINARY may be a script that sets the environment of
# a build and execs it (the settings sweeps of round_work.cpp were run
# with the constants read from the environment in a scratch build).
set -euo pipefail
(($# >= 4)) || { echo 'usage: bench/peak_runs.sh REPEATS "THREADS" "BINARY ..." FILE ...'; exit 2; }
repeats="$1"; read -r -a thread_counts <<< "$2"; read -r -a binaries <<< "$3"; shift 3
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
for f in "$@"; do
  cp "$f" "$work/"; in="$work/$(basename "$f")"; n=$(stat -c %s "$in")
  for t in "${thread_counts[@]}"; do
    declare -A runs=()
    for ((r = 0; r < repeats; r++)); do
      for b in "${binaries[@]}"; do
        read -r s m < <(OSTREVANE_THREADS="$t" /usr/bin/time -f "%e %M" "$b" "$in" 2>&1 >/dev/null | tail -1)
        runs[$b]+=$(awk -v s="$s" -v m="$m" -v n="$n" 'BEGIN {printf " %s/%.2f", s, m * 1024 / n}')
      done
    done
    for b in "${binaries[@]}"; do echo "$(basename "$f") threads=$t $b:${runs[$b]}"; done
    unset runs
  done
  rm -f "$in"*
done
