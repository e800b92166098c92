// The greedy emit in pieces against the one greedy pass: the same stream,
// counters and console lines, byte for byte, for choices and chunks that
// the input picks. Its first byte gives the chunk count, the next pairs of
// bytes the chunks' first positions; the rest is the input, and each of
// its bytes picks the choice at its own position (a literal below 0x60,
// else an attempt and a distance), so that walks meet early, late or not
// at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/cascade.h"
#include "encoder/encoder.h"
#include "encoder/fast/schedule.h"
#include "encoder/stats.h"
#include "encoder/stream_writer.h"

namespace {

struct Emitted {
  std::vector<uint8_t> stream;
  ostrevane::EncoderStats stats{};
  std::string console;
};

// Runs emit(output, stats, console) with a console in memory.
template <typename Emit>
Emitted Run(uint32_t n, Emit&& emit) {
  Emitted e;
  e.stream.assign(ostrevane::CompressBound(n) + 1, 0xCC);
  char* text = nullptr;
  size_t length = 0;
  FILE* console = open_memstream(&text, &length);
  if (console == nullptr) __builtin_trap();
  const uint32_t produced = emit(e.stream.data(), e.stats, console);
  std::fclose(console);
  e.console.assign(text, length);
  std::free(text);
  e.stream.resize(produced);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const uint32_t chunks = 2 + data[0] % 8;
  const size_t header = 1 + 2 * size_t{chunks - 1};
  if (size <= header + 1) return 0;
  const uint8_t* const input = data + header;
  const uint32_t n = static_cast<uint32_t>(size - header);
  std::vector<uint32_t> begins{0};
  for (uint32_t c = 1; c < chunks; ++c) {
    const uint32_t at = static_cast<uint32_t>((uint64_t{data[2 * c - 1]} | uint64_t{data[2 * c]} << 8) * n >> 16);
    begins.push_back(at);
  }
  std::sort(begins.begin(), begins.end());
  begins.erase(std::unique(begins.begin(), begins.end()), begins.end());
  if (begins.size() < 2) return 0;
  auto choose = [input](uint32_t p) {
    const uint8_t b = input[p];
    if (b < 0x60) return ostrevane::MatchChoice{false, 0, 0};
    const uint32_t attempt = b % ostrevane::kCascadeLength;
    const uint32_t reach = std::min<uint32_t>(ostrevane::kCascade[attempt].reach, 1 + p);
    return ostrevane::MatchChoice{true, attempt, 1 + (p * 2654435761u) % reach};
  };
  const Emitted one = Run(n, [&](uint8_t* out, ostrevane::EncoderStats& stats, FILE* console) {
    return ostrevane::EncodeGreedy(input, n, out, stats, console, choose);
  });
  const Emitted pieces = Run(n, [&](uint8_t* out, ostrevane::EncoderStats& stats, FILE* console) {
    return ostrevane::fast::EncodeGreedyInChunks(input, n, out, stats, console, begins,
                                                 [&](uint32_t) { return choose; });
  });
  if (pieces.stream != one.stream || !(pieces.stats == one.stats) || pieces.console != one.console) {
    __builtin_trap();
  }
  return 0;
}
