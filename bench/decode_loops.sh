#!/usr/bin/env bash
# Times streams on several builds of bench/decode_loop by thread CPU time:
# each build in turn, ROUNDS times, the order turning from round to round;
# prints per stream and build the median over the rounds of decode_loop's
# median-pass CPU figure (MB/s).
#   bench/decode_loops.sh ROUNDS PASSES STREAM... -- NAME=DECODE_LOOP...
set -euo pipefail
usage="usage: bench/decode_loops.sh ROUNDS PASSES STREAM... -- NAME=DECODE_LOOP..."
(($# >= 5)) || { echo "$usage"; exit 2; }
rounds=$1 passes=$2; shift 2
streams=()
while (($#)) && [[ $1 != -- ]]; do streams+=("$1"); shift; done
(($#)) || { echo "$usage"; exit 2; }
shift
builds=("$@")
n=${#builds[@]}
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    b=${builds[(k + r) % n]}
    for st in "${streams[@]}"; do
      "${b#*=}" "$st" "$passes" | awk -v w="${b%%=*}" -v f="$(basename "$st")" '{
        for (i = 1; i <= NF; i++) if ($i == "median" && $(i + 1) == "cpu") { v = $(i + 2); sub(/,/, "", v); print w, f, v } }'
    done
  done
done | awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { if (!(($2) in seenFile)) { seenFile[$2] = 1; fileOrder[++files] = $2 }
    if (!(($1) in seenBuild)) { seenBuild[$1] = 1; buildOrder[++builds] = $1 }
    v[$1, $2] = v[$1, $2] " " $3 }
  END {
    printf "%-28s %-12s %9s %9s\n", "stream", "build", "MB/s", "/first"
    for (f = 1; f <= files; f++) for (b = 1; b <= builds; b++) {
      k = fileOrder[f]; w = buildOrder[b]; m = median(v[w, k]); if (b == 1) ref = m
      printf "%-28s %-12s %9.0f %9.3f\n", k, w, m, m / ref
    }
    print "(medians over the rounds of decode_loop'"'"'s median-pass thread CPU MB/s; /first: over the first build named)"
  }'
