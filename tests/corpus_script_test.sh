#!/usr/bin/env bash
# scripts/make-corpus.sh makes the same bytes twice (here under different
# umasks, time zones and working directories), and each file is of its
# kind: a tar of text, machine code, incompressible bytes, zeros.
#   corpus_script_test.sh SOURCE_DIR
set -euo pipefail
script="$1/scripts/make-corpus.sh"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
(umask 022; cd "$work" && TZ=UTC "$script" "$work/one") >"$work/one.log" || { cat "$work/one.log"; fail "first run"; }
(umask 077; cd / && TZ=Pacific/Kiritimati "$script" "$work/two") >"$work/two.log" || { cat "$work/two.log"; fail "second run"; }
names=(source.tar binary.so random.bin zeros.bin small/source-64k.tar small/source-1024k.tar small/source-4096k.tar)
for name in "${names[@]}"; do
  cmp "$work/one/$name" "$work/two/$name" || fail "$name differs between two runs"
done
cmp "$work/one.log" "$work/two.log" || fail "the printed checksums differ"
for name in source.tar binary.so random.bin zeros.bin; do
  (($(stat -c %s "$work/one/$name") >= 1000000)) || fail "$name is smaller than 1 MB"
done
cd "$work/one"
# Text: a tar whose members are nearly all printable characters.
tar -tf source.tar | grep '\.h$' >/dev/null || fail "source.tar holds no headers"
printable=$(tar -xOf source.tar | LC_ALL=C tr -cd '\11\12\15\40-\176' | wc -c)
total=$(tar -xOf source.tar | wc -c)
((printable * 100 >= total * 99)) || fail "source.tar's files are not text ($printable of $total printable)"
[[ "$(head -c 4 binary.so | od -An -c | tr -d ' ')" == '177ELF' ]] || fail "binary.so is not machine code"
(($(gzip -c random.bin | wc -c) >= $(stat -c %s random.bin))) || fail "random.bin compresses"
cmp -n "$(stat -c %s zeros.bin)" zeros.bin /dev/zero || fail "zeros.bin is not all zeros"
cmp -n 65536 small/source-64k.tar source.tar || fail "small/source-64k.tar is not the start of source.tar"
echo "corpus made twice, identical: $(head -1 "$work/one.log")"
