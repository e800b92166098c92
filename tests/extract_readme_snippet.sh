#!/usr/bin/env bash
# Writes the README's library snippet (the first C block after the
# library's heading) to OUT, as it stands, for the build to compile.
#   extract_readme_snippet.sh README OUT
set -euo pipefail
readme="$1"; out="$2"
awk '/^## The library/ { inside = 1 } inside && /^```c$/ { copying = 1; next }
     copying && /^```$/ { exit } copying { print }' "$readme" >"$out.tmp"
grep -q ostrevane_decompress "$out.tmp" || { echo "no library snippet found in $readme"; rm -f "$out.tmp"; exit 1; }
mv "$out.tmp" "$out"
