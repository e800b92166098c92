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
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
rounds=$1; shift
files=()
while (($#)) && [[ $1 != -- ]]; do files+=("$1"); shift; done
(($#)) || { echo "$usage"; exit 2; }
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-O3 -DNDEBUG -std=c++20 ${CXXFLAGS:-})
declarations="" table="" objects=()
for spec in "$@"; do
  name=${spec%%=*} rev=${spec#*=}
  if [[ -d $rev ]]; then
    tree=$(cd "$rev" && pwd)
  else
    tree="$work/tree-$name"
    mkdir -p "$tree"
    git -C "$root" archive "$rev" | tar -x -C "$tree"
  fi
  printf '#define DecodeBulkVbmi DecodeBulkVbmi_%s\n#include "stream/decode_vbmi.cpp"\n' "$name" > "$work/v_$name.cpp"
  c++ "${flags[@]}" -w -I"$tree" -I"$tree/include" -c "$work/v_$name.cpp" -o "$work/v_$name.o"
  declarations+="void DecodeBulkVbmi_$name(DecoderState&, const uint8_t*, uint8_t*, uint8_t*);"
  table+="{\"$name\", decoding::DecodeBulkVbmi_$name},"
  objects+=("$work/v_$name.o")
done
c++ "${flags[@]}" "-DVARIANT_DECLARATIONS=$declarations" "-DVARIANT_TABLE=$table" -I"$root" -I"$root/include" \
  -c "$root/bench/decode_loop_ab.cpp" -o "$work/harness.o"
c++ -o "$work/decode_loop_ab" "$work/harness.o" "${objects[@]}"
${LAUNCH:-} "$work/decode_loop_ab" "$rounds" "${files[@]}"
