// Arbitrary bytes compressed by the program's encoder decode back to
// themselves, within the compression bound.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"
#include "stream/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  static FILE* quiet = std::fopen("/dev/null", "w");
  const uint32_t n = static_cast<uint32_t>(size);
  std::vector<uint8_t> input(data, data + size);
  input.resize(size + 512, 0);
  std::vector<uint8_t> stream(ostrevane::CompressBound(n) + ostrevane::kStreamSlack);
  ostrevane::EncoderStats stats;
  const ostrevane::CompressResult c = ostrevane::CompressBuffer(input.data(), n, stream.data(), stats, quiet);
  if (!c.ok || c.producedSize > ostrevane::CompressBound(n)) __builtin_trap();
  std::memset(stream.data() + c.producedSize, 0, ostrevane::kStreamSlack);
  std::vector<uint8_t> output(size + ostrevane::kOutputSpill);
  const ostrevane::DecodeResult d =
      ostrevane::DecompressBuffer(stream.data(), c.producedSize, output.data(), output.size());
  if (d.status != ostrevane::DecodeStatus::kOk || d.decodedSize != size) __builtin_trap();
  if (size != 0 && std::memcmp(output.data(), data, size) != 0) __builtin_trap();
  return 0;
}
