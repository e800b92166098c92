#!/usr/bin/env bash
# The whole decompression run, file to file, as a user runs it: one or more
# builds of the program against `lz4 -d -f` of the lz4 -9 file of the same
# data, with a pause before each run and without, interleaved.
#   bench/whole_run.sh [-n RUNS] [-p "PAUSES"] [-c] BINARY... [-- FILE...]
# RUNS (default 7) rounds per file and pause; PAUSES (default "3 0") the
# seconds slept before each run: on a virtual machine that hands freed
# memory back to its host, memory touched right after a pause costs far
# more than right after another run. FILE defaults to the corpus's
# source.tar and binary.so and every file of the real-world set
# (bench/make-realworld.sh): CORPUS and REALWORLD name their folders
# (default ./corpus and ./realworld). The streams are made once, in a
# scratch folder (TMPDIR, default /tmp: a disk, as a user's files are), by
# the first build; every run decodes there and its output is removed
# before the next, outside the timing, after a sync.
# Per file: each build's wall time (median, min, max, max/min and max - min)
# over lz4's median; the RAM-to-RAM figure printed, median, over the warm
# library figure (bench/warm_decode, measured in the same rounds), and over
# that figure as the program's millisecond count would show the warm
# decoding time (whole milliseconds from a tick, plus one: on a stream
# that decodes in a few milliseconds the count alone costs a large share,
# 2.4 ms counted as 3 prints 0.8 of the true speed); the
# peak resident memory per output byte (GNU time's maximum RSS, lz4's
# too; a mapped input's page-cache pages count in it, an output written
# with write() does not: the fresh memory a run touches is this figure
# less the mapped input's share, or plus 1 for an output written).
# Beside lz4, a bare probe in the same rounds and pauses: fresh anonymous
# pages of the output's size made resident (bench/output_pages touch),
# run as a program like the others. Its spread is the host's: what first
# touching that much fresh memory, and starting a process, varies by with
# nothing of ours in it. Spreads compare in ms as well as in max/min,
# since the same stall of the host is a larger share of a shorter run.
# With -c it times compressions instead (source.tar and binary.so by
# default, each build against the others, pause before each run), to check
# that a change to the driver did not slow them.
set -euo pipefail
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
warm="$root/build/bench/warm_decode"
probe="$root/build/bench/output_pages"
runs=7
pauses="3 0"
compress=0
builds=()
files=()
while (($#)); do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    -p) pauses="$2"; shift 2 ;;
    -c) compress=1; shift ;;
    --) shift; files=("$@"); break ;;
    *) builds+=("$(realpath "$1")"); shift ;;
  esac
done
if ((${#builds[@]} == 0)); then
  echo "usage: bench/whole_run.sh [-n RUNS] [-p \"PAUSES\"] [-c] BINARY... [-- FILE...]"
  exit 2
fi
command -v lz4 >/dev/null || { echo "bench/whole_run.sh: needs the lz4 program (Debian: apt-get install lz4)"; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench/whole_run.sh: needs GNU time (Debian: apt-get install time)"; exit 1; }
corpus="${CORPUS:-$root/corpus}"
realworld="${REALWORLD:-$root/realworld}"
if ((${#files[@]} == 0)); then
  files=("$corpus/source.tar" "$corpus/binary.so")
  if ((compress == 0)); then
    for f in "$realworld"/*; do [[ -f "$f" ]] && files+=("$f"); done
  fi
fi
scratch="$(mktemp -d)"; trap 'rm -rf "$scratch"' EXIT

stats() {  # median min max of a list of numbers
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m, v[1], v[NR]}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b ? a / b : 0}'; }
# The figure the program would print for decoding BYTES at MBPS (2^20
# bytes/s): the time in whole milliseconds from a tick, plus one.
counted() {
  awk -v n="$1" -v r="$2" 'BEGIN {t = n / (r * 1048576) * 1000; e = int(t) + 1; printf "%d", int(n * 1000 / e / 1048576)}'
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

if ((compress)); then
  for pause in $pauses; do
    echo "== compression, ${pause} s pause before each run, $runs runs, wall ms (median min max)"
    for f in "${files[@]}"; do
      name="$(basename "$f")"
      cp "$f" "$scratch/$name"
      declare -A wall=()
      for ((r = 0; r < runs; r++)); do
        for ((k = 0; k < ${#builds[@]}; k++)); do
          b="${builds[$(( (k + r) % ${#builds[@]} ))]}"
          rm -f "$scratch/$name.Ostrevane"; sync; sleep "$pause"
          start=$(now_ms); "$b" "$scratch/$name" >/dev/null; end=$(now_ms)
          wall[$b]+="$((end - start)) "
        done
      done
      rm -f "$scratch/$name" "$scratch/$name.Ostrevane"
      for b in "${builds[@]}"; do
        read -r med min max < <(stats "${wall[$b]}")
        printf '%-16s %-40s %6s %6s %6s\n' "$name" "$b" "$med" "$min" "$max"
      done
      unset wall
    done
  done
  exit 0
fi

# The streams: ours from the first build, lz4's at -9.
for f in "${files[@]}"; do
  name="$(basename "$f")"
  cp "$f" "$scratch/$name"
  OSTREVANE_THREADS=0 "${builds[0]}" "$scratch/$name" >/dev/null
  lz4 -9 -q -f "$scratch/$name" "$scratch/$name.lz4"
  rm "$scratch/$name"
done

row='%-16s %-34s %7s %6s %6s %7s %6s %7s %7s %7s %7s %7s\n'
for pause in $pauses; do
  echo "== whole decompression run, ${pause} s pause before each run, $runs runs"
  printf "$row" file program 'med ms' min max 'max/min' spread 'of lz4' 'MB/s' 'of warm' counted 'RSS/out'
  for f in "${files[@]}"; do
    name="$(basename "$f")"
    out="$scratch/$name"
    size=$(stat -c %s "$f")
    declare -A wall=() printed=() rss=()
    warmFigures=""
    programs=(lz4 "${builds[@]}")
    [[ -x "$probe" ]] && programs+=(probe)
    for ((r = 0; r < runs; r++)); do
      [[ -x "$warm" && "$pause" == 0 ]] && warmFigures+="$("$warm" "$out.Ostrevane") "
      # The order turns from round to round, so no program always runs
      # right after the same other one.
      for ((k = 0; k < ${#programs[@]}; k++)); do
        p="${programs[$(( (k + r) % ${#programs[@]} ))]}"
        rm -f "$out"; sync; sleep "$pause"
        # Both run under GNU time, so both pay its fork.
        command=("$p" "$out.Ostrevane")
        [[ "$p" == lz4 ]] && command=(lz4 -d -f -q "$out.lz4" "$out")
        [[ "$p" == probe ]] && command=("$probe" "$scratch" "$size" touch)
        start=$(now_ms)
        /usr/bin/time -f %M -o "$scratch/.rss" "${command[@]}" >"$scratch/.out"
        end=$(now_ms)
        [[ "$p" != lz4 && "$p" != probe ]] && printed[$p]+="$(grep -o 'RAM-to-RAM performance: [0-9]*' "$scratch/.out" | grep -o '[0-9]*$') "
        rss[$p]+="$(tail -1 "$scratch/.rss") "
        wall[$p]+="$((end - start)) "
      done
    done
    rm -f "$out"
    read -r lz4med lz4min lz4max < <(stats "${wall[lz4]}")
    read -r kib _ _ < <(stats "${rss[lz4]}")
    printf "$row" "$name" "lz4 -d -f" "$lz4med" "$lz4min" "$lz4max" "$(ratio "$lz4max" "$lz4min")" \
      "$((lz4max - lz4min))" 1.00 - - - "$(ratio "$((kib * 1024))" "$size")"
    warmMedian=0
    [[ -n "$warmFigures" ]] && read -r warmMedian _ _ < <(stats "$warmFigures")
    for b in "${builds[@]}"; do
      read -r med min max < <(stats "${wall[$b]}")
      read -r fig _ _ < <(stats "${printed[$b]}")
      read -r kib _ _ < <(stats "${rss[$b]}")
      ofWarm=-; ofCounted=-
      if [[ "$warmMedian" != 0 ]]; then
        ofWarm=$(ratio "$fig" "$warmMedian")
        ofCounted=$(ratio "$fig" "$(counted "$size" "$warmMedian")")
      fi
      printf "$row" "" "$b" "$med" "$min" "$max" "$(ratio "$max" "$min")" "$((max - min))" \
        "$(ratio "$med" "$lz4med")" "$fig" "$ofWarm" "$ofCounted" "$(ratio "$((kib * 1024))" "$size")"
    done
    if [[ -n "${wall[probe]:-}" ]]; then
      read -r med min max < <(stats "${wall[probe]}")
      printf "$row" "" "probe: touch fresh pages" "$med" "$min" "$max" "$(ratio "$max" "$min")" "$((max - min))" \
        "$(ratio "$med" "$lz4med")" - - - -
    fi
    [[ -n "$warmFigures" ]] && printf '%-16s %-34s %s\n' "" "warm library figure" \
      "median $warmMedian MB/s, counted as the program counts: $(counted "$size" "$warmMedian") MB/s"
    unset wall printed rss
  done
done
echo "(wall: the whole run in ms, as the shell sees it; spread = max - min in ms; 'of lz4' = our median over"
echo " lz4's; MB/s: the printed RAM-to-RAM figure's median, 1 MB = 2^20 bytes; 'of warm' = that over the warm"
echo " library figure's median, measured in the rounds without a pause; counted = that over the warm figure"
echo " as the millisecond count would print it; RSS/out = median peak resident bytes per output byte)"
