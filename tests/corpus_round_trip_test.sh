#!/usr/bin/env bash
# The benchmark corpus through the real program: each file compressed,
# decompressed and compared. Labelled slow (about a minute).
#   corpus_round_trip_test.sh PROGRAM CORPUS_SCRIPT
set -euo pipefail
program="$1"
corpus_script="$2"
dir="$(mktemp -d)"; trap 'rm -rf "$dir"' EXIT
"$corpus_script" "$dir/corpus" >"$dir/log" || { cat "$dir/log"; exit 1; }
for name in source.tar binary.so random.bin zeros.bin; do
  cp "$dir/corpus/$name" "$dir/$name"
  "$program" "$dir/$name" >"$dir/log" || { cat "$dir/log"; exit 1; }
  mv "$dir/$name" "$dir/original"
  "$program" "$dir/$name.Ostrevane" >"$dir/log" || { cat "$dir/log"; exit 1; }
  cmp "$dir/$name" "$dir/original"
  echo "$name: $(stat -c %s "$dir/original") -> $(stat -c %s "$dir/$name.Ostrevane") bytes, round trip identical"
  rm -f "$dir/$name" "$dir/original" "$dir/$name.Ostrevane"
done
