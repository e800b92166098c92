// Arbitrary bytes as a compressed file, through the entry the program
// uses for untrusted files: the decoder must refuse or decode them without
// touching memory outside its buffers. The stream's buffer is exactly its
// length and the output exactly its capacity, so the sanitizer sees any
// stray access.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrevane/ostrevane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> stream(data, data + size);
  // Half the inputs get a tight buffer that the capacity checks must guard.
  const size_t capacity =
      (size > 0 && (data[0] & 1)) ? size + OSTREVANE_DECOMPRESS_SLACK : ostrevane_decompress_bound(size);
  std::vector<uint8_t> output(capacity);
  size_t decoded = 0;
  const ostrevane_status s = ostrevane_decompress(stream.data(), size, output.data(), capacity, &decoded);
  if (s == OSTREVANE_OK && decoded > capacity) __builtin_trap();
  return 0;
}
