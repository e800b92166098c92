#!/usr/bin/env bash
# Cuts small slices of files for bench/decode_loop_ab.sh, each compressed
# beside itself by this tree's build: COUNT slices of SIZE bytes from each
# FILE, at 1/3, 2/3... of the way through, named FILE.K.SIZE in DIR.
#   bench/decode_loop_ab_slices.sh DIR SIZE COUNT FILE...
# e.g. DIR 4096 2 CORPUS_AND_REAL_WORLD_FILES..., then
#   bench/decode_loop_ab.sh 15 DIR/*.4096 -- old=main new=.
set -euo pipefail
(($# >= 4)) || { echo "usage: bench/decode_loop_ab_slices.sh DIR SIZE COUNT FILE..."; exit 2; }
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
dir=$1 size=$2 count=$3; shift 3
mkdir -p "$dir"
for file in "$@"; do
  name=$(basename "$file") bytes=$(stat -c %s "$file")
  for ((k = 1; k <= count; ++k)); do
    slice="$dir/$name.$k.$size"
    dd if="$file" of="$slice" bs="$size" skip=$((bytes / size * k / (count + 1))) count=1 status=none
    rm -f "$slice.Ostrevane"
    "$root/build/ostrevane" "$slice" > /dev/null
  done
done
