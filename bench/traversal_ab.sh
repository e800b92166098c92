#!/usr/bin/env bash
# Compares variants of the small-group traversal (encoder/fast/small_group.cpp)
# in one process with bench/traversal_ab.cpp: each NAME=REV is a git
# revision of this repository, or a source tree's folder, compiled with its
# own headers and its namespace renamed; the harness uses the working
# tree's. Same-process rounds agree where separate runs of the program on
# this shared machine wander by a third. The variants' choices must agree.
#   bench/traversal_ab.sh ROUNDS FILE... -- NAME=REV...
# CXXFLAGS in the environment adds to every variant's flags; LAUNCH, a
# command prefix for the timed run alone (e.g. a lock: LAUNCH="flock F").
set -euo pipefail
usage="usage: bench/traversal_ab.sh ROUNDS FILE... -- NAME=REV..."
(($# >= 4)) || { echo "$usage"; exit 2; }
rounds=$1; shift
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/ab_variants.sh" "$@"
add_fast_variants traversal_ab_variant double TraverseSmallGroups \
  "const uint8_t*, uint64_t, const uint32_t*, const uint64_t*, uint32_t, uint32_t, uint32_t*"
link_harness traversal_ab
${LAUNCH:-} "$work/traversal_ab" "$rounds" "${files[@]}"
