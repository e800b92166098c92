// Arbitrary bytes as a compressed file: the decoder must refuse or decode
// them without touching memory outside its buffers. The buffers are sized
// exactly (the stream plus its slack, the capacity the driver computes
// with no minimum), so the sanitizer sees any stray access.
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> stream(data, data + size);
  stream.resize(size + ostrevane::kStreamSlack, 0);
  const uint32_t length = static_cast<uint32_t>(size);
  // Half the inputs get a tight buffer that the capacity checks must guard.
  const size_t capacity = (size > 0 && (data[0] & 1)) ? size + ostrevane::kOutputSpill
                                                     : ostrevane::DecodeCapacityFor(length, 0);
  std::vector<uint8_t> output(capacity);
  const ostrevane::DecodeResult r = ostrevane::DecompressBuffer(stream.data(), length, output.data(), capacity);
  if (r.status == ostrevane::DecodeStatus::kOk && r.decodedSize + 0 > capacity) __builtin_trap();
  return 0;
}
