// The program's encoder against the design's cascade on small inputs: the
// same stream and the same counters, byte for byte, at a thread count the
// input's first byte picks. Larger inputs, too slow for the cascade, are
// checked at that thread count against the encoder's own one thread.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"

namespace {

struct Encoded {
  std::vector<uint8_t> stream;
  ostrevane::EncoderStats stats;
};

Encoded Fast(const std::vector<uint8_t>& input, uint32_t n, uint32_t threads) {
  static FILE* quiet = std::fopen("/dev/null", "w");
  Encoded e;
  e.stream.resize(ostrevane::CompressBound(n) + 1);
  const ostrevane::CompressResult r = ostrevane::CompressBuffer(input.data(), n, e.stream.data(), e.stats, quiet,
                                                                threads);
  if (!r.ok) __builtin_trap();
  e.stream.resize(r.producedSize);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 400000) return 0;
  // 1 to 8 threads, taken from the first byte; the rest is the input.
  const uint32_t threads = 1 + data[0] % 8;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> input(data + 1, data + size);
  input.resize(n + 512, 0);
  const Encoded fast = Fast(input, n, threads);
  if (n <= 4096) {  // the reference rescans its windows
    static FILE* quiet = std::fopen("/dev/null", "w");
    std::vector<uint8_t> reference(ostrevane::CompressBound(n) + 1);
    ostrevane::EncoderStats referenceStats;
    const uint32_t r = ostrevane::CompressBufferReference(input.data(), n, reference.data(), referenceStats, quiet);
    if (fast.stream.size() != r || std::memcmp(fast.stream.data(), reference.data(), r) != 0) __builtin_trap();
    if (!(fast.stats == referenceStats)) __builtin_trap();
  } else if (threads != 1) {
    const Encoded one = Fast(input, n, 1);
    if (one.stream != fast.stream || !(one.stats == fast.stats)) __builtin_trap();
  }
  return 0;
}
