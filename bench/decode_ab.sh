#!/usr/bin/env bash
# Compares two builds of bench/decode_bench on the same files, in turn,
# ROUNDS times each: bench/decode_builds.sh with the builds named old and
# new (its /first column is new over old).
#   bench/decode_ab.sh OLD_DECODE_BENCH NEW_DECODE_BENCH ROUNDS FILE...
# REPEATS=N in the environment sets decode_bench's repeats (default 5).
set -euo pipefail
if (($# < 4)); then echo "usage: bench/decode_ab.sh OLD NEW ROUNDS FILE..."; exit 2; fi
old=$1 new=$2 rounds=$3; shift 3
exec "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/decode_builds.sh" "$rounds" "$@" -- old="$old" new="$new"
