// Arbitrary bytes as a stream: the decoded-size walk gives exactly the
// decoder's verdict and size, and reads nothing outside the stream (its
// buffer is exactly its length, so the sanitizer sees any stray read).
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrevane/ostrevane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> stream(data, data + size);
  size_t walked = 0;
  const ostrevane_status w = ostrevane_decoded_size(stream.data(), size, &walked);
  std::vector<uint8_t> output(ostrevane_decompress_bound(size));
  size_t decoded = 0;
  const ostrevane_status d = ostrevane_decompress(stream.data(), size, output.data(), output.size(), &decoded);
  if (w != d) __builtin_trap();
  if (w != OSTREVANE_OK) return 0;
  if (walked != decoded) __builtin_trap();
  // The exact size plus the slack is room enough, and gives the same bytes.
  std::vector<uint8_t> exact(walked + OSTREVANE_DECOMPRESS_SLACK);
  size_t again = 0;
  if (ostrevane_decompress(stream.data(), size, exact.data(), exact.size(), &again) != OSTREVANE_OK ||
      again != walked) {
    __builtin_trap();
  }
  if (walked != 0 && std::memcmp(exact.data(), output.data(), walked) != 0) __builtin_trap();
  return 0;
}
