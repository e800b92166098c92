#!/usr/bin/env bash
# The program's normal decompression run as a user runs it, for one or more
# builds, interleaved: the speed each run prints and the run's wall time,
# medians and max/min over repeats, against the warm library figure
# (bench/warm_decode: the decoder into touched memory) measured in the same
# rounds.
#   bench/normal_run.sh [-n REPEATS] STREAM.Ostrevane BINARY...
# Each run decodes a copy of STREAM in a scratch directory (its output is
# written there and removed; TMPDIR=/dev/shm keeps the disk's writeback out
# of the wall times).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
warm="$root/build/bench/warm_decode"
repeats=6
if [[ "${1:-}" == -n ]]; then repeats="$2"; shift 2; fi
stream="$1"; shift
scratch="$(mktemp -d)"; trap 'rm -rf "$scratch"' EXIT
cp "$stream" "$scratch/s.Ostrevane"
declare -A printed wall
warmFigures=""
for ((r = 0; r < repeats; r++)); do
  [[ -x "$warm" ]] && warmFigures+="$("$warm" "$scratch/s.Ostrevane") "
  # The builds' order turns from round to round, so none always runs
  # first after the warm figure's large pool.
  builds=("$@")
  for ((k = 0; k < ${#builds[@]}; k++)); do
    b="${builds[$(( (k + r) % ${#builds[@]} ))]}"
    start=$(date +%s%N)
    line="$("$b" "$scratch/s.Ostrevane" | grep 'RAM-to-RAM')"
    end=$(date +%s%N)
    rm -f "$scratch/s"
    printed[$b]+="$(sed 's/[^0-9]//g' <<<"$line") "
    wall[$b]+="$(( (end - start) / 1000000 )) "
  done
done
stats() {  # median min max of a list of numbers
  tr ' ' '\n' <<<"$1" | grep . | sort -n |
    awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m, v[1], v[NR]}'
}
warmMedian=0
if [[ -n "$warmFigures" ]]; then
  read -r warmMedian _ _ < <(stats "$warmFigures")
  echo "warm library figure: median $warmMedian MB/s ($warmFigures)"
fi
printf '%-32s %9s %7s %7s %8s %8s %9s\n' build 'MB/s med' min max max/min 'of warm' 'wall ms'
for b in "$@"; do
  read -r med min max < <(stats "${printed[$b]}")
  read -r wmed _ _ < <(stats "${wall[$b]}")
  ratio=$(awk -v a="$max" -v b="$min" 'BEGIN {printf "%.2f", b ? a / b : 0}')
  ofWarm=$(awk -v a="$med" -v b="$warmMedian" 'BEGIN {printf "%.2f", b ? a / b : 0}')
  printf '%-32s %9s %7s %7s %8s %8s %9s\n' "$b" "$med" "$min" "$max" "$ratio" "$ofWarm" "$wmed"
  printf '%-32s printed: %s; wall ms: %s\n' "" "${printed[$b]}" "${wall[$b]}"
done
echo "(MB/s as printed, 1 MB = 2^20 bytes; 'of warm' = the median over the warm figure's median;"
echo " wall = the whole run in ms, median; $repeats rounds, each a warm figure then every build once, in turn)"
