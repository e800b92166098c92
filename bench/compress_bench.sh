#!/usr/bin/env bash
# Compression speed, size and peak memory on the benchmark corpus, against
# lz4 -9 and lz4 -1 measured in the same run. Medians over repeats.
#   bench/compress_bench.sh [CORPUS_DIR] [REPEATS]
# CORPUS_DIR defaults to ./corpus and is built by scripts/make-corpus.sh
# when missing. OSTREVANE_BINARY=PATH measures another build of the
# program (an older commit, say) against the same lz4 runs' yardstick.
# Without the lz4 program (Debian: lz4) its columns stay empty.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${1:-$root/corpus}"
repeats="${2:-3}"
if [[ ! -s "$corpus/source.tar" ]]; then
  echo "compress_bench.sh: making the corpus in $corpus"
  "$root/scripts/make-corpus.sh" "$corpus" >/dev/null
fi
"$root/scripts/ostrevane" >/dev/null 2>&1 || true   # builds the release program
binary="${OSTREVANE_BINARY:-$root/build/ostrevane}"
have_lz4=0; command -v lz4 >/dev/null && have_lz4=1
((have_lz4)) || echo "compress_bench.sh: lz4 is not installed (Debian: sudo apt-get install lz4): no lz4 columns"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Prints "seconds maxrss_kB" for one run of the command.
timed() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }

printf "%-11s %10s %9s %9s %9s %8s %8s %11s %11s %11s\n" file bytes "ours MB/s" "lz4-9" "lz4-1" "vs lz4-9" "B/byte" "ours size" "lz4-9 size" "lz4-1 size"
for f in source.tar binary.so random.bin zeros.bin; do
  [[ -s "$corpus/$f" ]] || continue
  cp "$corpus/$f" "$work/$f"
  size=$(stat -c %s "$work/$f")
  ours=(); mem=(); l9=(); l1=()
  for ((r = 0; r < repeats; r++)); do
    read -r s m < <(timed "$binary" "$work/$f")
    ours+=("$s"); mem+=("$m")
    if ((have_lz4)); then
      read -r s m < <(timed lz4 -9 -f -q "$work/$f" "$work/$f.lz4-9"); l9+=("$s")
      read -r s m < <(timed lz4 -1 -f -q "$work/$f" "$work/$f.lz4-1"); l1+=("$s")
    fi
  done
  t=$(printf "%s\n" "${ours[@]}" | median)
  m=$(printf "%s\n" "${mem[@]}" | median)
  osize=$(stat -c %s "$work/$f.Ostrevane")
  if ((have_lz4)); then
    t9=$(printf "%s\n" "${l9[@]}" | median); t1=$(printf "%s\n" "${l1[@]}" | median)
    s9=$(stat -c %s "$work/$f.lz4-9"); s1=$(stat -c %s "$work/$f.lz4-1")
  else
    t9=nan; t1=nan; s9=-; s1=-
  fi
  awk -v f="$f" -v n="$size" -v t="$t" -v t9="$t9" -v t1="$t1" -v m="$m" -v o="$osize" -v s9="$s9" -v s1="$s1" 'BEGIN {
    mb = n / 1048576; r9 = (t9 == "nan") ? "-" : sprintf("%.2f", mb / t9); r1 = (t1 == "nan") ? "-" : sprintf("%.2f", mb / t1);
    ratio = (t9 == "nan") ? "-" : sprintf("%.2fx", t9 / t);
    printf "%-11s %10d %9.2f %9s %9s %8s %8.2f %11d %11s %11s\n", f, n, mb / t, r9, r1, ratio, m * 1024 / n, o, s9, s1 }'
  rm -f "$work/$f"*
done
echo "(wall time of whole runs, file I/O included; 'vs lz4-9' is lz4 -9's time over ours; B/byte is our peak resident memory per input byte)"
