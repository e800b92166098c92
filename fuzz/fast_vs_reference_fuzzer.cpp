// The program's encoder against the design's cascade on small inputs: the
// same stream and the same counters, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference rescans its windows
  static FILE* quiet = std::fopen("/dev/null", "w");
  const uint32_t n = static_cast<uint32_t>(size);
  std::vector<uint8_t> input(data, data + size);
  input.resize(size + 512, 0);
  std::vector<uint8_t> fast(ostrevane::CompressBound(n) + 1), reference(ostrevane::CompressBound(n) + 1);
  ostrevane::EncoderStats fastStats, referenceStats;
  const ostrevane::CompressResult f = ostrevane::CompressBuffer(input.data(), n, fast.data(), fastStats, quiet);
  const uint32_t r = ostrevane::CompressBufferReference(input.data(), n, reference.data(), referenceStats, quiet);
  if (!f.ok || f.producedSize != r || std::memcmp(fast.data(), reference.data(), r) != 0) __builtin_trap();
  if (!(fastStats == referenceStats)) __builtin_trap();
  return 0;
}
