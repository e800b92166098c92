#!/usr/bin/env bash
# Builds the benchmark corpus into DIR: scripts/make-corpus.sh DIR
#   source.tar  real source text: a tar of the C++ standard library's
#               headers, the Linux kernel's user headers, GCC's own headers
#               and CMake's modules
#   binary.so   machine code: the C++ compiler proper (cc1plus), then the
#               cmake program
#   random.bin  16 MiB from a fixed-seed generator (incompressible)
#   zeros.bin   16 MiB of zero bytes
#   small/      the first 64 KiB, 1 MiB and 4 MiB of source.tar
# Everything comes from files the build's own prerequisites install (g++
# and cmake) or is generated, and the tar is made with fixed names, order,
# times, owners and modes, so the same image gives the same bytes on every
# machine. The script prints each file's SHA-256 to compare machines by.
set -euo pipefail
export LC_ALL=C
if [[ $# -ne 1 ]]; then
  echo "usage: scripts/make-corpus.sh DIR"
  exit 2
fi
out="$1"
for tool in tar perl cmake sha256sum; do
  command -v "$tool" >/dev/null || { echo "make-corpus.sh: $tool not found"; exit 1; }
done
gxx=g++
command -v "$gxx" >/dev/null ||
  { echo "make-corpus.sh: g++ not found; the corpus is made from its files (Debian: sudo apt-get install g++)"; exit 1; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

# Directory of the C++ standard library's headers, as the compiler finds it.
cxx_headers="$(printf '#include <vector>\n' | "$gxx" -std=c++20 -x c++ -M - | tr ' ' '\n' | grep '/vector$' | head -1)"
cxx_headers="$(dirname "$cxx_headers")"
gcc_headers="$("$gxx" -print-file-name=include)"
cc1plus="$("$gxx" -print-prog-name=cc1plus)"
# shellcheck disable=SC2016  # a CMake variable, expanded by cmake
echo 'message("${CMAKE_ROOT}")' > "$work/root.cmake"
cmake_root="$(cmake -P "$work/root.cmake" 2>&1)"
cmake_program="$(readlink -f "$(command -v cmake)")"
sources=("$cxx_headers" /usr/include/linux "$gcc_headers" "$cmake_root/Modules")
for path in "${sources[@]}" "$cc1plus" "$cmake_program"; do
  [[ "$path" == /* && -e "$path" ]] || { echo "make-corpus.sh: $path not found"; exit 1; }
done

mkdir -p "$out/small"

# Paths relative to / so that the names in the tar are the same everywhere.
relative=()
for path in "${sources[@]}"; do relative+=("${path#/}"); done
tar -C / -cf "$work/source.tar" --format=gnu --sort=name --hard-dereference \
    --mtime=@0 --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' "${relative[@]}"

cat "$cc1plus" "$cmake_program" > "$work/binary.so"

# xorshift64 (Marsaglia's 13, 7, 17) from a fixed seed, 8 little-endian
# bytes per step: exact in Perl's 64-bit unsigned integers.
perl -e '
  my $x = 0x9E3779B97F4A7C15;
  my $words = 16 * 1024 * 1024 / 8;
  binmode STDOUT;
  for (my $i = 0; $i < $words; $i += 4096) {
    my $block = "";
    for (my $j = 0; $j < 4096; ++$j) {
      $x ^= ($x << 13) & 0xFFFFFFFFFFFFFFFF;
      $x ^= $x >> 7;
      $x ^= ($x << 17) & 0xFFFFFFFFFFFFFFFF;
      $block .= pack("Q<", $x);
    }
    print $block;
  }' > "$work/random.bin"

head -c $((16 * 1024 * 1024)) /dev/zero > "$work/zeros.bin"

for kib in 64 1024 4096; do
  head -c $((kib * 1024)) "$work/source.tar" > "$out/small/source-${kib}k.tar"
done
for name in source.tar binary.so random.bin zeros.bin; do
  size=$(stat -c %s "$work/$name")
  ((size >= 1024 * 1024)) || { echo "make-corpus.sh: $name is only $size bytes"; exit 1; }
  mv "$work/$name" "$out/$name"
done
(cd "$out" && sha256sum source.tar binary.so random.bin zeros.bin small/*.tar)
