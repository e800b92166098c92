#!/usr/bin/env bash
# Compares the decoder's whole entry (stream/, DecompressBuffer) of several
# revisions on small calls, in one process with bench/small_calls_ab.cpp:
# each NAME=REV is a git revision of this repository, or a source tree's
# folder; its stream/ is compiled with its own headers and the namespace
# renamed, so the variants and liblz4 take turns within each round.
#   bench/small_calls_ab.sh ROUNDS SIZE FILE... -- NAME=REV...
# The slices are compressed by this tree's build (build/, made first).
# CXXFLAGS in the environment adds to every variant's flags; LAUNCH, a
# command prefix for the timed run alone (e.g. a lock: LAUNCH="flock F").
set -euo pipefail
usage="usage: bench/small_calls_ab.sh ROUNDS SIZE FILE... -- NAME=REV..."
(($# >= 5)) || { echo "$usage"; exit 2; }
rounds=$1 size=$2; shift 2
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/ab_variants.sh" "$@"
library="$root/build/libostrevane.a"
[[ -f $library ]] || { echo "bench/small_calls_ab.sh: build the tree first ($library is missing)"; exit 1; }
for spec in "${variants[@]}"; do
  name=${spec%%=*} rev=${spec#*=}
  tree=$(variant_tree "$name" "$rev")
  # The variant's entry, with a plain signature the harness can declare.
  cat > "$work/entry_$name.cpp" <<EOF
#include "stream/decoder.h"
extern "C" size_t SmallCallsEntry_$name(const uint8_t* stream, uint32_t length, uint8_t* out, size_t capacity) {
  const ostrevane::DecodeResult r = ostrevane::DecompressBuffer(stream, length, out, capacity);
  return r.status == ostrevane::DecodeStatus::kOk ? static_cast<size_t>(r.decodedSize) : ~size_t{0};
}
EOF
  for source in "$tree"/stream/*.cpp "$work/entry_$name.cpp"; do
    object="$work/${name}_$(basename "$source" .cpp).o"
    c++ "${flags[@]}" -w -Dostrevane="ostrevane_v_$name" -I"$tree" -I"$tree/include" -c "$source" -o "$object"
    objects+=("$object")
  done
  declarations+="size_t SmallCallsEntry_$name(const uint8_t*, uint32_t, uint8_t*, size_t);"
  table+="{\"$name\", SmallCallsEntry_$name},"
done
link_harness small_calls_ab "$library" -llz4 -lpthread
${LAUNCH:-} "$work/small_calls_ab" "$rounds" "$size" "${files[@]}"
