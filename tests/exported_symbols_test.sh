#!/usr/bin/env bash
# The shared library exports exactly the functions its public header
# declares: no C++ internals, no standard-library instantiations.
#   exported_symbols_test.sh LIBRARY HEADER
set -euo pipefail
library="$1"; header="$2"
command -v nm >/dev/null || { echo "nm not found (Debian: binutils): skipped"; exit 77; }
# Declarations in the header with its comments removed: every lowercase
# ostrevane_ name followed by "(" is a function (the macros are uppercase).
declared="$(perl -0777 -pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g' "$header" |
            grep -oE '\bostrevane_[a-z0-9_]+[[:space:]]*\(' | tr -d '( \t' | sort -u)"
exported="$(nm -D --defined-only "$library" | awk '{print $NF}' | sort -u)"
[[ -n "$declared" ]] || { echo "no declarations found in $header"; exit 1; }
if [[ "$declared" != "$exported" ]]; then
  echo "exported by $library but not declared in the header:"
  comm -13 <(echo "$declared") <(echo "$exported") | sed 's/^/  /'
  echo "declared in the header but not exported:"
  comm -23 <(echo "$declared") <(echo "$exported") | sed 's/^/  /'
  exit 1
fi
echo "exports exactly the $(echo "$declared" | wc -l) declared functions"
