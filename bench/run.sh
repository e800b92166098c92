#!/usr/bin/env bash
# Runs the benchmarks on the corpus: bench/run.sh [decode|compress|all] [CORPUS_DIR]
# Builds the corpus with ../shared/make-corpus.sh when it is missing, and
# installs liblz4-dev for the decode benchmark when it can.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-all}"
corpus="${2:-$root/corpus}"
[[ -s "$corpus/source.tar" ]] || bash "$root/../shared/make-corpus.sh" "$corpus" >/dev/null
if [[ ! -f /usr/include/lz4.h ]] && [[ $(id -u) == 0 ]]; then
  apt-get install -y liblz4-dev >/dev/null 2>&1 || { apt-get update >/dev/null 2>&1 && apt-get install -y liblz4-dev >/dev/null 2>&1; } || true
fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" >/dev/null
files=("$corpus/source.tar" "$corpus/binary.so" "$corpus/random.bin" "$corpus/zeros.bin")
if [[ "$what" == decode || "$what" == all ]]; then
  if [[ -x "$root/build/bench/decode_bench" ]]; then
    # The program's own streams, written beside the corpus files.
    for f in "${files[@]}"; do [[ -s "$f.Ostrevane" ]] || "$root/build/ostrevane" "$f" >/dev/null; done
    "$root/build/bench/decode_bench" "${files[@]}"
  else
    echo "decode benchmark skipped: liblz4 is not installed"
  fi
fi
if [[ "$what" == compress || "$what" == all ]]; then
  "$root/bench/compress_bench.sh" "$corpus"
fi
