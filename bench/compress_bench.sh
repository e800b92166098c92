#!/usr/bin/env bash
# Compression speed, size and peak memory on the benchmark corpus at
# several thread counts, against lz4 -9 and lz4 -1 measured in the same
# run. Medians over repeats.
#   bench/compress_bench.sh [CORPUS_DIR] [REPEATS] [FILE ...]
# CORPUS_DIR defaults to ./corpus and is built by scripts/make-corpus.sh
# when missing. FILE names files of the corpus (default: all four), or
# any other file by a path with a slash in it (a real-world set made by
# bench/make-realworld.sh, say: bench/compress_bench.sh corpus 3
# realworld/*); the name "concat" stands for a concatenation of the
# corpus (source, binary, random, zeros twice, then random and zeros once
# more), and "alternated1g" for 1 GiB of the corpus's four files in turn.
# OSTREVANE_BINARY=PATH measures another build of the program (an older
# commit, say) against the same lz4 runs' yardstick; OSTREVANE_BINARY="A
# B ..." measures several builds in turn within each repeat, their rows
# labelled by the build's position in the list (1:15 is the first build
# at 15 threads), for same-run comparisons of builds. The builds keep
# their order in every repeat, and on a busy host the one that runs
# right after another can read slower whichever it is (one thread, load
# 8-17, 7 repeats, lz4 -9's time over ours: source.tar "A B" 0.40 / 0.35,
# "B A" 0.36 / 0.32): builds closer than that are compared in both
# orders. BENCH_THREADS lists
# the thread counts (OSTREVANE_THREADS values; 0 = one per core), by
# default "1 4 0". Without the lz4 program (Debian: lz4) its columns stay
# empty. BENCH_PAUSE=S sleeps S seconds before each run, ours and lz4's,
# so that every run starts cold: on a virtual machine that hands freed
# memory back to its host within a second or two, a huge page first
# touched after a pause is backed anew, and a run right after another
# finds them still backed (source.tar, 15 threads, when every array took
# huge pages: 0.5 s in a row, 0.8 s after a 3 s pause).
set -euo pipefail
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
corpus="${1:-$root/corpus}"
repeats="${2:-3}"
shift $(($# > 2 ? 2 : $#))
files=("$@")
((${#files[@]})) || files=(source.tar binary.so random.bin zeros.bin)
read -r -a thread_counts <<< "${BENCH_THREADS:-1 4 0}"
if [[ ! -s "$corpus/source.tar" ]]; then
  echo "compress_bench.sh: making the corpus in $corpus"
  "$root/scripts/make-corpus.sh" "$corpus" >/dev/null
fi
"$root/scripts/ostrevane" >/dev/null 2>&1 || true   # builds the release program
read -r -a binaries <<< "${OSTREVANE_BINARY:-$root/build/ostrevane}"
have_lz4=0; command -v lz4 >/dev/null && have_lz4=1
((have_lz4)) || echo "compress_bench.sh: lz4 is not installed (Debian: sudo apt-get install lz4): no lz4 columns"
cores=$(nproc)
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Prints "seconds maxrss_kB cpu_seconds" for one run of the command.
pause="${BENCH_PAUSE:-0}"
timed() { sleep "$pause"; /usr/bin/time -f "%e %M %U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1, $2, $3 + $4}'; }

printf "%-14s %10s %7s %9s %9s %9s %8s %8s %6s %11s %11s %11s\n" file bytes threads "ours MB/s" "lz4-9" "lz4-1" \
  "vs lz4-9" "B/byte" "busy" "ours size" "lz4-9 size" "lz4-1 size"
for f in "${files[@]}"; do
  if [[ "$f" == concat ]]; then
    for part in source.tar binary.so random.bin zeros.bin source.tar binary.so random.bin zeros.bin random.bin zeros.bin; do
      cat "$corpus/$part"
    done > "$work/$f"
  elif [[ "$f" == alternated1g ]]; then
    # Enough whole turns for 1 GiB, then cut (a loop without an end would
    # go on writing into the closed pipe where SIGPIPE is ignored).
    turn=$(cat "$corpus"/{source.tar,binary.so,random.bin,zeros.bin} | wc -c)
    for ((i = 0; i <= (1 << 30) / turn; i++)); do
      cat "$corpus"/{source.tar,binary.so,random.bin,zeros.bin}
    done | head -c $((1 << 30)) > "$work/$f" || true
  elif [[ "$f" == */* ]]; then
    [[ -s "$f" ]] || continue
    cp "$f" "$work/"
    f=$(basename "$f")
  else
    [[ -s "$corpus/$f" ]] || continue
    cp "$corpus/$f" "$work/$f"
  fi
  size=$(stat -c %s "$work/$f")
  declare -A ours=() mem=() cpu=()
  l9=(); l1=()
  # The thread counts and lz4 take turns, so that each row meets the same
  # moments of a shared machine.
  for ((r = 0; r < repeats; r++)); do
    for t in "${thread_counts[@]}"; do
      for ((b = 0; b < ${#binaries[@]}; b++)); do
        read -r s m c < <(OSTREVANE_THREADS="$t" timed "${binaries[$b]}" "$work/$f")
        k="$b/$t"
        ours[$k]+="$s "; mem[$k]+="$m "; cpu[$k]+="$(awk -v c="$c" -v s="$s" 'BEGIN {print (s > 0 ? c / s : 0)}') "
      done
    done
    if ((have_lz4)); then
      read -r s m c < <(timed lz4 -9 -f -q "$work/$f" "$work/$f.lz4-9"); l9+=("$s")
      read -r s m c < <(timed lz4 -1 -f -q "$work/$f" "$work/$f.lz4-1"); l1+=("$s")
    fi
  done
  osize=$(stat -c %s "$work/$f.Ostrevane")
  if ((have_lz4)); then
    t9=$(printf "%s\n" "${l9[@]}" | median); t1=$(printf "%s\n" "${l1[@]}" | median)
    s9=$(stat -c %s "$work/$f.lz4-9"); s1=$(stat -c %s "$work/$f.lz4-1")
  else
    t9=nan; t1=nan; s9=-; s1=-
  fi
  for t in "${thread_counts[@]}"; do
   for ((bi = 0; bi < ${#binaries[@]}; bi++)); do
    k="$bi/$t"
    tt=$(tr ' ' '\n' <<< "${ours[$k]}" | grep . | median)
    m=$(tr ' ' '\n' <<< "${mem[$k]}" | grep . | median)
    b=$(tr ' ' '\n' <<< "${cpu[$k]}" | grep . | median)
    label="$t"; [[ "$t" == 0 ]] && label="all($cores)"
    ((${#binaries[@]} > 1)) && label="$((bi + 1)):$label"
    awk -v f="$f" -v n="$size" -v th="$label" -v t="$tt" -v t9="$t9" -v t1="$t1" -v m="$m" -v b="$b" -v o="$osize" -v s9="$s9" -v s1="$s1" 'BEGIN {
      mb = n / 1048576; r9 = (t9 == "nan") ? "-" : sprintf("%.2f", mb / t9); r1 = (t1 == "nan") ? "-" : sprintf("%.2f", mb / t1);
      ratio = (t9 == "nan") ? "-" : sprintf("%.2fx", t9 / t);
      printf "%-14s %10d %7s %9.2f %9s %9s %8s %8.2f %6.1f %11d %11s %11s\n", f, n, th, mb / t, r9, r1, ratio, m * 1024 / n, b, o, s9, s1 }'
   done
  done
  unset ours mem cpu
  rm -f "$work/$f"*
done
echo "(wall time of whole runs, file I/O included; 'vs lz4-9' is lz4 -9's time over ours (our time is at most 1/x of lz4 -9's); B/byte is our peak resident memory per input byte; busy is our CPU time, user and system, over wall time)"
