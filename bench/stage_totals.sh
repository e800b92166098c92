#!/usr/bin/env bash
# Each stage's wall time, summed over a run's marks of that name and
# averaged over repeats, for builds with the stage trace compiled in
# (bench/stage_trace.sh makes one in build-trace/), taking turns.
#   bench/stage_totals.sh FILE REPEATS BINARY ...
# THREADS is the OSTREVANE_THREADS value (default 0, one per core). The
# runs work on a copy of FILE in a scratch folder.
set -euo pipefail
(($# >= 3)) || { echo "usage: bench/stage_totals.sh FILE REPEATS BINARY ..."; exit 2; }
file="$1"; repeats="$2"; shift 2
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
cp "$file" "$work/"; in="$work/$(basename "$file")"
for ((r = 0; r < repeats; r++)); do
  for b in "$@"; do
    rm -f "$in.Ostrevane"
    OSTREVANE_THREADS="${THREADS:-0}" "$b" "$in" 2>&1 >/dev/null | grep '^trace' | sed "s|^|$b |"
  done
done | /usr/bin/python3 -c '
import collections, re, sys
runs = collections.Counter()
stages = collections.OrderedDict()
for line in sys.stdin:
    build, rest = line.split(" ", 1)
    m = re.match(r"trace\s+[\d.]+ s\s+\+\s*([\d.]+) s\s+busy.*MB\s+(.*)$", rest)
    if not m:
        continue
    name = m.group(2).strip()
    if name == "start":
        runs[build] += 1
    stages.setdefault(build, collections.OrderedDict()).setdefault(name, 0.0)
    stages[build][name] += float(m.group(1))
for build, totals in stages.items():
    print(build)
    for name, seconds in totals.items():
        print("  %-22s %.4f s" % (name, seconds / runs[build]))
'
