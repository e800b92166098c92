// Arbitrary bytes as a compressed file, through the entry the program
// uses for untrusted files: the decoder must refuse or decode them without
// touching memory outside its buffers, and the decoded bytes must depend on
// the stream alone and be the same on every decoder path. The stream's
// buffer is exactly its length and the output exactly its capacity (at
// times exactly the decoded size), so the sanitizer sees any stray
// access; each input is decoded through the library's entry and on every
// path this machine runs, into destinations filled differently, which
// must all give the same status and bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/status.h"
#include "ostrevane/ostrevane.h"
#include "stream/decoder.h"

namespace {

struct Outcome {
  ostrevane_status status;
  size_t decoded;
};

Outcome Decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>& output, uint8_t fill) {
  if (!output.empty()) std::memset(output.data(), fill, output.size());
  size_t decoded = 0;
  const ostrevane_status s = ostrevane_decompress(stream.data(), stream.size(), output.data(), output.size(), &decoded);
  if (s == OSTREVANE_OK && decoded > output.size()) __builtin_trap();
  return {s, s == OSTREVANE_OK ? decoded : 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> stream(data, data + size);
  // Some inputs get a tight buffer that the capacity checks must guard,
  // some exactly the decoded size, where the last tokens go through the
  // bounce block, and some room for a short stream's copy past what the
  // stream can write.
  size_t capacity = ostrevane_decompress_bound(size);
  size_t exact = 0;
  if (size > 0 && (data[0] & 3) == 1) capacity = size + OSTREVANE_DECOMPRESS_SLACK;
  if (size > 0 && (data[0] & 3) == 3) capacity += size + (8 << 10);
  if (size > 0 && (data[0] & 3) == 2 && ostrevane_decoded_size(data, size, &exact) == OSTREVANE_OK) capacity = exact;
  std::vector<uint8_t> first(capacity);
  std::vector<uint8_t> other(capacity);
  const Outcome a = Decode(stream, first, 0x00);
  for (const ostrevane::DecoderPath path : ostrevane::AvailableDecoderPaths()) {
    if (capacity != 0) std::memset(other.data(), 0xEE, capacity);
    const ostrevane::DecodeResult r = ostrevane::DecompressBufferOn(
        path, stream.data(), static_cast<uint32_t>(size), other.data(), capacity);
    if (ostrevane::DecoderStatus(r.status) != a.status) __builtin_trap();
    if (r.status != ostrevane::DecodeStatus::kOk) continue;
    if (r.decodedSize != a.decoded || r.decodedSize > capacity) __builtin_trap();
    if (a.decoded != 0 && std::memcmp(first.data(), other.data(), a.decoded) != 0) __builtin_trap();
  }
  const Outcome b = Decode(stream, other, 0x5A);
  if (a.status != b.status || a.decoded != b.decoded) __builtin_trap();
  if (a.decoded != 0 && std::memcmp(first.data(), other.data(), a.decoded) != 0) __builtin_trap();
  return 0;
}
