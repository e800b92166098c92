#!/usr/bin/env bash
# Compares two builds of bench/decode_bench on the same files: runs them in
# turn, ROUNDS times each, and prints per file the median over the rounds
# of each build's decoding speed and of its fraction of the copy ceiling
# measured in the same process (the ceiling is the peer that takes the
# machine's noise out of the comparison).
#   bench/decode_ab.sh OLD_DECODE_BENCH NEW_DECODE_BENCH ROUNDS FILE...
# REPEATS=N in the environment sets decode_bench's repeats (default 5).
set -euo pipefail
if (($# < 4)); then echo "usage: bench/decode_ab.sh OLD NEW ROUNDS FILE..."; exit 2; fi
old=$1 new=$2 rounds=$3; shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
  # The order turns from round to round, so neither build always runs first.
  if ((r % 2 == 0)); then order=(old new); else order=(new old); fi
  for which in "${order[@]}"; do
    bin=$old; [[ $which == new ]] && bin=$new
    "$bin" --repeats "${REPEATS:-5}" "$@" | awk -v w="$which" 'NF == 11 && $2 ~ /^[0-9]+$/ {
      sub(/x$/, "", $10); sub(/x$/, "", $11); print w, $1, $3, $10, $11 }' >> "$out/rows"
  done
done
awk -v repeats="${REPEATS:-5}" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { key = $2; if (!(key in seen)) { seen[key] = 1; order[++files] = key }
    speed[$1, key] = speed[$1, key] " " $3; ceil[$1, key] = ceil[$1, key] " " $4; lz4[$1, key] = lz4[$1, key] " " $5 }
  END {
    printf "%-15s %9s %9s %7s %9s %9s %9s %9s\n", "file", "old MB/s", "new MB/s", "new/old", "old/ceil", "new/ceil", "old/lz4", "new/lz4"
    for (f = 1; f <= files; f++) {
      k = order[f]; o = median(speed["old", k]); n = median(speed["new", k])
      printf "%-15s %9.0f %9.0f %7.2f %9.2f %9.2f %9.2f %9.2f\n", k, o, n, n / o, median(ceil["old", k]),
             median(ceil["new", k]), median(lz4["old", k]), median(lz4["new", k])
    }
    print "(medians over the rounds of decode_bench --repeats " repeats "; ceil and lz4: ours over the copy ceiling and over lz4 -9 in the same process)"
  }' "$out/rows"
