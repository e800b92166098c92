#!/usr/bin/env bash
# Runs the benchmarks on the corpus:
#   bench/run.sh [--install] [decode|compress|all] [CORPUS_DIR]
# Builds the corpus with scripts/make-corpus.sh when CORPUS_DIR (default
# ./corpus) holds none. The decode benchmark needs liblz4's headers and the
# compression table's lz4 columns the lz4 program; when one is missing the
# script says which Debian package to install and goes on without it.
# It installs nothing unless given --install.
set -euo pipefail
root="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)"
source "$root/scripts/build-tree.sh"
install=0
if [[ "${1:-}" == --install ]]; then install=1; shift; fi
what="${1:-all}"
corpus="${2:-$root/corpus}"
case "$what" in decode|compress|all) ;; *) echo "usage: bench/run.sh [--install] [decode|compress|all] [CORPUS_DIR]"; exit 2 ;; esac

# The Debian packages the chosen benchmarks use and do not find.
missing=()
if [[ "$what" != compress ]] && ! printf '#include <lz4.h>\n' | "${CXX:-c++}" -x c++ -E - >/dev/null 2>&1; then
  missing+=(liblz4-dev)
fi
if [[ "$what" != decode ]] && ! command -v lz4 >/dev/null; then missing+=(lz4); fi
if ((${#missing[@]})); then
  if ((install)); then
    sudo=(); [[ $(id -u) == 0 ]] || sudo=(sudo)
    echo "bench/run.sh: installing ${missing[*]}"
    "${sudo[@]}" apt-get install -y "${missing[@]}" || { "${sudo[@]}" apt-get update && "${sudo[@]}" apt-get install -y "${missing[@]}"; }
  else
    for package in "${missing[@]}"; do
      case "$package" in
        liblz4-dev) echo "bench/run.sh: liblz4-dev is not installed: the decode benchmark is skipped" ;;
        lz4) echo "bench/run.sh: lz4 is not installed: the compression table has no lz4 columns" ;;
      esac
    done
    echo "  (Debian: sudo apt-get install ${missing[*]}, or bench/run.sh --install $what)"
  fi
fi

if [[ ! -s "$corpus/source.tar" ]]; then
  echo "bench/run.sh: making the corpus in $corpus"
  "$root/scripts/make-corpus.sh" "$corpus" >/dev/null
fi
build="$root/build"
configure "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(ostrevane_program)
have_decode_bench=0
if ! grep -Eq '^LZ4_(INCLUDE_DIR|LIBRARY):[A-Z]+=(.*-NOTFOUND)?$' "$build/CMakeCache.txt"; then
  have_decode_bench=1
  targets+=(decode_bench)
fi
build_targets "$build" "${targets[@]}" >/dev/null
files=("$corpus/source.tar" "$corpus/binary.so" "$corpus/random.bin" "$corpus/zeros.bin")
if [[ "$what" != compress ]] && ! ((have_decode_bench)) && [[ " ${missing[*]} " != *" liblz4-dev "* ]]; then
  echo "bench/run.sh: CMake found no liblz4 in $build: the decode benchmark is skipped"
fi
if [[ "$what" != compress ]] && ((have_decode_bench)); then
  # The program's own streams, written beside the corpus files.
  for f in "${files[@]}"; do [[ -s "$f.Ostrevane" ]] || "$build/ostrevane" "$f" >/dev/null; done
  "$build/bench/decode_bench" "${files[@]}"
fi
if [[ "$what" != decode ]]; then
  "$root/bench/compress_bench.sh" "$corpus"
fi
