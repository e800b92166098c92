#!/usr/bin/env bash
# The README's first command, as a user types it: builds (or finds) the
# release program and round-trips a file through it.
set -euo pipefail
source="$1"
dir="$(mktemp -d)"; trap 'rm -rf "$dir"' EXIT
printf 'the first command of the README, the first command of the README\n' > "$dir/note.txt"
"$source/scripts/ostrevane" "$dir/note.txt" >/dev/null
mv "$dir/note.txt" "$dir/original.txt"
# Run through a link, as from a folder on the PATH: the script finds its
# tree from where the link leads.
ln -s "$source/scripts/ostrevane" "$dir/ostrevane"
"$dir/ostrevane" "$dir/note.txt.Ostrevane" >/dev/null
cmp "$dir/note.txt" "$dir/original.txt"
