#!/usr/bin/env bash
# Whole one-thread runs of two builds against lz4 -9 (bench/compress_bench.sh),
# one file per hold of a lock and in both orders, since compress_bench.sh
# favours the build listed first: the whole-run check of a change that
# bench/traversal_ab.sh measured in one process.
#   bench/traversal_ab_runs.sh LOCK CORPUS_DIR REPEATS BASE_BINARY NEW_BINARY FILE...
# FILE as compress_bench.sh takes it (a corpus name, or a path with a slash).
set -euo pipefail
usage="usage: bench/traversal_ab_runs.sh LOCK CORPUS_DIR REPEATS BASE_BINARY NEW_BINARY FILE..."
(($# >= 6)) || { echo "$usage"; exit 2; }
lock=$1 corpus=$2 repeats=$3 base=$4 new=$5
shift 5
here="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")"
for f in "$@"; do
  for order in "$base $new" "$new $base"; do
    echo "== $(basename "$f"), builds: $order"
    flock "$lock" env BENCH_THREADS=1 OSTREVANE_BINARY="$order" "$here/compress_bench.sh" "$corpus" "$repeats" "$f"
  done
done
