#!/usr/bin/env bash
# Compares variants of the first pass and the placing
# (encoder/fast/groups.cpp) in one process with bench/first_pass_ab.cpp,
# as one worker runs them: each NAME=REV is a git revision of this
# repository, or a source tree's folder, compiled with its own headers and
# its namespace renamed. The variants' entries must agree.
#   bench/first_pass_ab.sh ROUNDS FILE... -- NAME=REV...
# CXXFLAGS in the environment adds to every variant's flags; LAUNCH, a
# command prefix for the timed run alone (e.g. a lock: LAUNCH="flock F").
set -euo pipefail
usage="usage: bench/first_pass_ab.sh ROUNDS FILE... -- NAME=REV..."
(($# >= 4)) || { echo "$usage"; exit 2; }
rounds=$1; shift
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/ab_variants.sh" "$@"
add_fast_variants first_pass_ab_variant bool CountAndPlace "const uint8_t*, uint32_t, uint32_t, double*, uint64_t*"
link_harness first_pass_ab
${LAUNCH:-} "$work/first_pass_ab" "$rounds" "${files[@]}"
