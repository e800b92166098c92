#!/usr/bin/env bash
# Where a normal decompression run's time goes, phase by phase, after a
# pause, from the system calls that bound each phase (strace with a
# seccomp filter: only the calls named below stop the program, about
# 0.05 ms each, most of them the loader's mmaps at the start):
#   bench/run_phases.sh [-n RUNS] [-p PAUSE] BINARY STREAM.Ostrevane
# RUNS (default 7) runs, each after PAUSE seconds (default 3) and a sync,
# its output removed before the next. Per run, in ms:
#   start     exec to the stream's mapping: loading, opening both files
#   walk      to the reservation: the exact decoded-size walk
#   zero      to the output's mapping: reserving and zeroing its pages
#   populate  MADV_POPULATE_WRITE of the mapping
#   decode    to the stream's unmapping: the timed pass and its line
#   finish    to exit_group: unmapping, cutting, metadata, linking
#   exit      to the process's end as strace sees it
# then the median, min and max of each over the runs.
set -euo pipefail
runs=7
pause=3
while (($#)); do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    -p) pause="$2"; shift 2 ;;
    *) break ;;
  esac
done
if (($# != 2)); then
  echo "usage: bench/run_phases.sh [-n RUNS] [-p PAUSE] BINARY STREAM.Ostrevane"
  exit 2
fi
command -v strace >/dev/null || { echo "bench/run_phases.sh: needs strace (Debian: apt-get install strace)"; exit 1; }
binary="$(realpath "$1")"
stream="$2"
output="${stream%.Ostrevane}"
length=$(stat -c %s "$stream")
trace="$(mktemp)"; trap 'rm -f "$trace"' EXIT
phases=(start walk zero populate decode finish exit)
declare -A all=()
printf '%-4s' run; printf ' %8s' "${phases[@]}" whole; echo
for ((r = 1; r <= runs; r++)); do
  rm -f "$output"; sync; sleep "$pause"
  strace -f --seccomp-bpf -ttt -T -e trace=execve,fallocate,mmap,madvise,munmap,exit_group -o "$trace" \
    "$binary" "$stream" >/dev/null
  # Times of the bounding calls; the populate's own duration from -T.
  read -r -a t < <(awk -v n="$length" '
    /execve\(/ && !exec { exec = $2 }
    / mmap\(NULL, / && $0 ~ ("mmap\\(NULL, " n ",") && !map { map = $2 }
    /fallocate\(/ && !fal { fal = $2 }
    /MAP_SHARED/ && !out { out = $2 }
    /MADV_POPULATE_WRITE/ && !pop { pop = $2; d = $NF; gsub(/[<>]/, "", d); popEnd = $2 + d }
    /munmap\(/ && map && !unm { unm = $2 }
    /exit_group\(/ { quit = $2 }
    /\+\+\+ exited/ { gone = $2 }
    END {
      ms = 1000
      printf "%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n", (map - exec) * ms, (fal - map) * ms, (out - fal) * ms,
        (popEnd - pop) * ms, (unm - popEnd) * ms, (quit - unm) * ms, (gone - quit) * ms, (gone - exec) * ms
    }' "$trace")
  printf '%-4s' "$r"; printf ' %8s' "${t[@]}"; echo
  for ((i = 0; i < ${#t[@]}; i++)); do all[$i]+="${t[$i]} "; done
done
rm -f "$output"
for what in median min max; do
  printf '%-4s' "${what:0:3}"
  for ((i = 0; i <= ${#phases[@]}; i++)); do
    tr ' ' '\n' <<<"${all[$i]}" | grep . | sort -g |
      awk -v w="$what" '{v[NR] = $1} END {printf " %8s", w == "min" ? v[1] : w == "max" ? v[NR] : v[int((NR + 1) / 2)]}'
  done
  echo
done
