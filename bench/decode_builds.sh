#!/usr/bin/env bash
# Compares any number of builds of bench/decode_bench on the same files:
# runs each in turn, ROUNDS times, the order turning from round to round,
# and prints per file and build the median over the rounds of the decoding
# speed and of its fraction of the copy ceiling and of lz4 -9 measured in
# the same process (the peers that take the machine's noise out), and its
# speed over the first build's.
#   bench/decode_builds.sh ROUNDS FILE... -- NAME=DECODE_BENCH...
# REPEATS=N in the environment sets decode_bench's repeats (default 5).
set -euo pipefail
usage="usage: bench/decode_builds.sh ROUNDS FILE... -- NAME=DECODE_BENCH..."
(($# >= 4)) || { echo "$usage"; exit 2; }
rounds=$1; shift
files=()
while (($#)) && [[ $1 != -- ]]; do files+=("$1"); shift; done
(($#)) || { echo "$usage"; exit 2; }
shift
builds=("$@")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
n=${#builds[@]}
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    b=${builds[(k + r) % n]}
    name=${b%%=*} bin=${b#*=}
    "$bin" --repeats "${REPEATS:-5}" "${files[@]}" | awk -v w="$name" 'NF == 11 && $2 ~ /^[0-9]+$/ {
      sub(/x$/, "", $10); sub(/x$/, "", $11); print w, $1, $3, $10, $11 }' >> "$out/rows"
  done
done
awk -v repeats="${REPEATS:-5}" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { if (!(($2) in seenFile)) { seenFile[$2] = 1; fileOrder[++files] = $2 }
    if (!(($1) in seenBuild)) { seenBuild[$1] = 1; buildOrder[++builds] = $1 }
    speed[$1, $2] = speed[$1, $2] " " $3; ceil[$1, $2] = ceil[$1, $2] " " $4; lz4[$1, $2] = lz4[$1, $2] " " $5 }
  END {
    printf "%-15s %-12s %9s %8s %8s %8s\n", "file", "build", "MB/s", "/first", "/ceil", "/lz4-9"
    for (f = 1; f <= files; f++) for (b = 1; b <= builds; b++) {
      k = fileOrder[f]; w = buildOrder[b]
      printf "%-15s %-12s %9.0f %8.2f %8.2f %8.2f\n", k, w, median(speed[w, k]),
             median(speed[w, k]) / median(speed[buildOrder[1], k]), median(ceil[w, k]), median(lz4[w, k])
    }
    print "(medians over the rounds of decode_bench --repeats " repeats "; /first: over the first build named; /ceil and /lz4-9: ours over the copy ceiling and over lz4 -9 in the same process)"
  }' "$out/rows"
