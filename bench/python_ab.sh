#!/usr/bin/env bash
# The Python module of two build trees through bench/python_bench.py, in
# turn, ROUNDS times each (one module per interpreter, so each run is its
# own process), every run under the bench lock when LOCK names one. Each
# run's figures are against python-lz4 in that same run; compare the two
# builds by those ratios.
#   bench/python_ab.sh OLD_BUILD NEW_BUILD ROUNDS [python_bench options] FILE...
set -euo pipefail
if (($# < 4)); then echo "usage: bench/python_ab.sh OLD_BUILD NEW_BUILD ROUNDS [options] FILE..."; exit 2; fi
old=$1 new=$2 rounds=$3; shift 3
bench="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/python_bench.py"
run() {
  if [[ -n "${LOCK:-}" ]]; then flock "$LOCK" /usr/bin/python3 "$bench" --build "$1" "${@:2}"
  else /usr/bin/python3 "$bench" --build "$1" "${@:2}"; fi
}
for ((r = 1; r <= rounds; ++r)); do
  echo "== round $r: old ($old)"
  run "$old" "$@"
  echo "== round $r: new ($new)"
  run "$new" "$@"
done
