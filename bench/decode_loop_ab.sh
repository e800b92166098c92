#!/usr/bin/env bash
# Compares variants of the vector bulk decoder (stream/decode_vbmi.cpp)
# in one process with bench/decode_loop_ab.cpp: each NAME=REV is a git
# revision of this repository, or a source tree's folder, compiled with
# its own headers; the harness uses the working tree's. Variants must
# share the bulk entry's signature and DecoderState.
#   bench/decode_loop_ab.sh ROUNDS FILE... -- NAME=REV...
# CXXFLAGS in the environment adds to every variant's flags; LAUNCH, a
# command prefix for the timed run alone (e.g. a lock: LAUNCH="flock F").
set -euo pipefail
usage="usage: bench/decode_loop_ab.sh ROUNDS FILE... -- NAME=REV..."
(($# >= 4)) || { echo "$usage"; exit 2; }
rounds=$1; shift
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/ab_variants.sh" "$@"
for spec in "${variants[@]}"; do
  name=${spec%%=*} rev=${spec#*=}
  tree=$(variant_tree "$name" "$rev")
  printf '#define DecodeBulkVbmi DecodeBulkVbmi_%s\n#include "stream/decode_vbmi.cpp"\n' "$name" > "$work/v_$name.cpp"
  c++ "${flags[@]}" -w -I"$tree" -I"$tree/include" -c "$work/v_$name.cpp" -o "$work/v_$name.o"
  declarations+="void DecodeBulkVbmi_$name(DecoderState&, const uint8_t*, uint8_t*, uint8_t*);"
  table+="{\"$name\", decoding::DecodeBulkVbmi_$name},"
  objects+=("$work/v_$name.o")
done
link_harness decode_loop_ab
${LAUNCH:-} "$work/decode_loop_ab" "$rounds" "${files[@]}"
