// Arbitrary bytes as a compressed file, through the entry the program
// uses for untrusted files: the decoder must refuse or decode them without
// touching memory outside its buffers, and the decoded bytes must depend on
// the stream alone. The stream's buffer is exactly its length and the
// output exactly its capacity, so the sanitizer sees any stray access; each
// input is decoded into two destinations filled differently, which must
// give the same status and the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrevane/ostrevane.h"

namespace {

struct Outcome {
  ostrevane_status status;
  size_t decoded;
};

Outcome Decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>& output, uint8_t fill) {
  std::memset(output.data(), fill, output.size());
  size_t decoded = 0;
  const ostrevane_status s = ostrevane_decompress(stream.data(), stream.size(), output.data(), output.size(), &decoded);
  if (s == OSTREVANE_OK && decoded > output.size()) __builtin_trap();
  return {s, s == OSTREVANE_OK ? decoded : 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> stream(data, data + size);
  // Half the inputs get a tight buffer that the capacity checks must guard.
  const size_t capacity =
      (size > 0 && (data[0] & 1)) ? size + OSTREVANE_DECOMPRESS_SLACK : ostrevane_decompress_bound(size);
  std::vector<uint8_t> first(capacity);
  std::vector<uint8_t> second(capacity);
  const Outcome a = Decode(stream, first, 0x00);
  const Outcome b = Decode(stream, second, 0xEE);
  if (a.status != b.status || a.decoded != b.decoded) __builtin_trap();
  if (a.decoded != 0 && std::memcmp(first.data(), second.data(), a.decoded) != 0) __builtin_trap();
  return 0;
}
