// Arbitrary bytes compressed by the program's encoder decode back to
// themselves, within the compression bound, through the public calls.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrevane/ostrevane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> stream(ostrevane_compress_bound(size));
  size_t streamSize = 0;
  if (ostrevane_compress(input.data(), size, stream.data(), stream.size(), &streamSize) != OSTREVANE_OK) {
    __builtin_trap();
  }
  if (streamSize > stream.size()) __builtin_trap();
  std::vector<uint8_t> output(size + OSTREVANE_DECOMPRESS_SLACK);
  size_t decoded = 0;
  if (ostrevane_decompress(stream.data(), streamSize, output.data(), output.size(), &decoded) != OSTREVANE_OK ||
      decoded != size) {
    __builtin_trap();
  }
  if (size != 0 && std::memcmp(output.data(), data, size) != 0) __builtin_trap();
  return 0;
}
